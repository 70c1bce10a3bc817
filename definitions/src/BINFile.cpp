/*
 * Keeps the entries of a definitions file as an ordered list and loads, saves, searches and edits
 * it. An entry's index equals its position in the list, and the three lookup indexes (by name, by
 * name value, by definition) rely on that to turn a raw pointer back into the list's shared one.
 * An index is built at its first lookup; after that an edit either updates it or drops it to be
 * rebuilt. Entries call back through the shared link before they take a new name or definition. A
 * save needs a header, which comes from a load.
 */
#include "AnsiName.h"
#include "BINFileReader.h"
#include "BINFileWriter.h"
#include "Internal.h"
#include "RecordSize.h"

#include <Morvane/BIN/BINFile.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/ForOverwrite.h>
#include <Morvane/CLRCore/detail/WriteLock.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Morvane::BIN {

BINFile::BINFile(NamesBINFile& names)
    : m_Names(names), m_Link(std::make_shared<detail::FileLink>(detail::FileLink{this})) {}

// Entries held elsewhere share the link: with the pointer cleared they report ID -1 and no longer
// call into this object.
BINFile::~BINFile() {
    m_Link->m_File = nullptr;
}

void BINFile::Load(const std::filesystem::path& filename, CLRCore::ProgressInterface* progress) {
    m_OriginalFileName = filename;
    CLRCore::detail::FileIdentity identity;
    const std::vector<std::uint8_t> bytes =
        CLRCore::detail::ReadWholeFile(filename, CLRCore::FileStream::Access::ReadWrite, &identity);
    LoadBytes(bytes, filename, &identity, progress);
}

void BINFile::Load(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                   CLRCore::ProgressInterface* progress) {
    m_OriginalFileName = name;
    LoadBytes(bytes, name, nullptr, progress);
}

void BINFile::LoadBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                        const CLRCore::detail::FileIdentity* identity,
                        CLRCore::ProgressInterface* progress) {
    // Read in full before anything below changes, so that a file that fails to read leaves the
    // present entries and indexes in place.
    detail::LoadedDefinitions loaded =
        detail::ReadDefinitions(name, bytes, m_Names, m_Link, m_ExpansionLimit, progress);

    // The old entries share this file's link, so without the -1 GetEntryIndex would take one still
    // held by a caller for an entry of the new list.
    for (const auto& entry : m_Entries)
        entry->m_Index = -1;
    m_NameIndex.reset();
    m_EnumIndex.reset();
    m_DefinitionIndex.reset();
    if (identity != nullptr)
        m_LoadedFile.Remember(name, *identity);
    else
        m_LoadedFile = {}; // bytes from memory: no file on disk to guard
    m_Header = loaded.m_Header;
    m_Entries = std::move(loaded.m_Entries);
}

void BINFile::Save(const std::filesystem::path& filename, CLRCore::ProgressInterface* progress) {
    Save(filename, m_Names, progress);
}

// `names` is the names table that the image is built against; the shorter overload passes the one
// given at construction. `beforeReplace` may be empty; it runs after the second check, so a file
// found changed there stops the save before it is called.
void BINFile::Save(const std::filesystem::path& filename, NamesBINFile& names,
                   CLRCore::ProgressInterface* progress,
                   const std::function<void()>& beforeReplace) {
    if (!m_Header)
        throw std::logic_error("BINFile::Save: no definitions file was loaded");
    // Held from the check to the commit, so that another writer cannot save in between.
    const CLRCore::detail::WriteLock lock({filename});
    m_LoadedFile.RequireUnchanged(filename);
    const std::vector<std::uint8_t> image =
        detail::BuildDefinitions(*m_Header, m_Entries, names, progress);
    // Checked again once the new file is ready, for a program that saved without the lock.
    m_LoadedFile.Saved(filename, CLRCore::detail::WriteFileAtomically(filename, image, [&] {
                           m_LoadedFile.RequireUnchanged(filename);
                           if (beforeReplace)
                               beforeReplace();
                       }));
}

bool BINFile::Modified() const {
    if (m_Modified)
        return true;
    for (const auto& entry : m_Entries)
        if (entry->Modified())
            return true;
    return false;
}

std::shared_ptr<BINEntry> BINFile::Entries(std::int32_t index) const {
    if (index < 0)
        throw std::out_of_range("BINFile::Entries: negative index " + std::to_string(index));
    if (static_cast<std::size_t>(index) >= m_Entries.size())
        return nullptr;
    return m_Entries[static_cast<std::size_t>(index)];
}

// The link is made once per file, so comparing links tells an entry of another file apart; a
// removed entry has the right link but index -1.
std::int32_t BINFile::GetEntryIndex(const BINEntry& entry) const {
    if (entry.m_Link != m_Link || entry.m_Index < 0)
        return -1;
    return entry.m_Index;
}

std::int32_t BINFile::GetEntryIndex(const std::shared_ptr<BINEntry>& entry) const {
    return entry ? GetEntryIndex(*entry) : -1;
}

// With several entries of one value the first in the list is returned, whereas GetEntryByName
// returns the last: for entries 0 and 2 with the same name and value, this gives 0 and the other
// gives 2.
std::shared_ptr<BINEntry> BINFile::GetEntryByEnum(std::uint32_t value) const {
    const EnumIndex& index = IndexByEnum();
    const auto found = index.find(value);
    if (found == index.end())
        return nullptr;
    return m_Entries[static_cast<std::size_t>(found->second.m_Entry->m_Index)];
}

std::shared_ptr<BINEntry> BINFile::GetEntryByName(const std::string& name) const {
    const NameIndex& index = Index();
    const auto found = index.find(std::string_view(name));
    if (found == index.end())
        return nullptr;
    return m_Entries[static_cast<std::size_t>(found->second.m_Entry->m_Index)];
}

std::vector<std::shared_ptr<BINEntry>>
BINFile::GetEntriesByDefinition(const std::string& definition) const {
    std::vector<std::shared_ptr<BINEntry>> found;
    const DefinitionIndex& index = IndexByDefinition();
    const auto list = index.find(std::string_view(definition));
    if (list == index.end())
        return found;
    found.reserve(list->second.size());
    for (const BINEntry* entry : list->second)
        found.push_back(m_Entries[static_cast<std::size_t>(entry->m_Index)]);
    return found;
}

std::shared_ptr<BINEntry> BINFile::AddEntry(const std::string& name, const std::string& definition,
                                            const std::uint8_t* data, std::uint32_t length) {
    const std::size_t nameLength = detail::StorableLength(name, "name");
    detail::StorableLength(definition, "definition");
    detail::RequireWritableRecord(detail::RecordSize(IsXBox(), nameLength, length),
                                  "BINFile::AddEntry", -1, name, this, true);
    // Indexes are int32, so the list stops at 2147483647 entries, the last of them at index
    // 2147483646.
    if (m_Entries.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("BINFile::AddEntry: the file holds the most entries it can");
    auto copy = CLRCore::detail::MakeSharedForOverwrite<std::uint8_t>(length);
    if (length > 0)
        std::memcpy(copy.get(), data, length);
    auto entry = std::make_shared<BINEntry>(
        detail::Key, m_Link, static_cast<std::int32_t>(m_Entries.size()),
        std::make_shared<const std::string>(definition), name, detail::NameEnumOf(name),
        std::shared_ptr<std::uint8_t>(copy, copy.get()), static_cast<std::int32_t>(length));
    m_Entries.push_back(entry);
    m_Modified = true;
    // The entry is already in the list and stays there whatever happens here. It has the highest
    // index, so it becomes the one found by its name, but the one found by its value only if no
    // other entry has that value.
    try {
        if (m_NameIndex)
            IndexInsert(*entry, entry->Name());
        if (m_EnumIndex)
            EnumInsert(*entry, entry->NameEnum());
        if (m_DefinitionIndex)
            DefinitionInsert(*entry, entry->Definition());
    } catch (...) { // out of memory: the indexes are rebuilt at their next use
        m_NameIndex.reset();
        m_EnumIndex.reset();
        m_DefinitionIndex.reset();
    }
    return entry;
}

std::shared_ptr<BINEntry> BINFile::AddEntry(const std::string& name, const std::string& definition,
                                            const std::vector<std::uint8_t>& data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) // would wrap when narrowed
        detail::RequireWritableRecord(data.size(), "BINFile::AddEntry", -1, name, this, true);
    return AddEntry(name, definition, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool BINFile::RemoveEntry(const std::shared_ptr<BINEntry>& entry) {
    const std::int32_t index = GetEntryIndex(entry);
    if (index < 0)
        return false;
    // The indexes are updated while the entry is still in place with its old index: EnumErase
    // walks on from that index and DefinitionErase searches by it.
    if (m_NameIndex)
        IndexErase(*entry, entry->Name());
    if (m_EnumIndex)
        EnumErase(*entry, entry->NameEnum());
    if (m_DefinitionIndex)
        DefinitionErase(*entry, entry->Definition());
    m_Entries.erase(m_Entries.begin() + index);
    entry->m_Index = -1;
    Renumber(static_cast<std::size_t>(index));
    m_Modified = true;
    return true;
}

// Marks the entries with index -1 first and then takes them out in one pass, so that the list is
// not shifted once per entry. The mark also makes a repeated entry count once.
std::int32_t BINFile::RemoveEntries(const std::vector<std::shared_ptr<BINEntry>>& entries) {
    std::size_t first = m_Entries.size();
    std::int32_t removed = 0;
    for (const auto& entry : entries) {
        const std::int32_t index = GetEntryIndex(entry);
        if (index < 0)
            continue; // not held, or named twice in `entries`
        entry->m_Index = -1;
        first = std::min(first, static_cast<std::size_t>(index));
        ++removed;
    }
    if (removed == 0)
        return 0;
    std::erase_if(m_Entries, [](const auto& entry) { return entry->m_Index < 0; });
    // The lookup indexes are made anew at their next use, for the cost of one walk.
    m_NameIndex.reset();
    m_EnumIndex.reset();
    m_DefinitionIndex.reset();
    // Entries ahead of the first removed one keep their positions: after removing 2 and 5,
    // numbering starts again at 2.
    Renumber(first);
    m_Modified = true;
    return removed;
}

void BINFile::Renumber(std::size_t from) {
    for (std::size_t i = from; i < m_Entries.size(); ++i)
        m_Entries[i]->m_Index = static_cast<std::int32_t>(i);
}

// The index maps each name to the last entry of that name in the list and counts the
// entries that have it, so that renames, additions and removals keep it exact; only
// losing the last of several entries of one name needs a walk of the list.
const BINFile::NameIndex& BINFile::Index() const {
    if (!m_NameIndex) {
        // Built aside and moved in when complete, so that running out of memory midway does not
        // leave a partial index that later lookups would trust.
        NameIndex index;
        index.reserve(m_Entries.size());
        for (const auto& entry : m_Entries) {
            IndexSlot& slot = index[entry->Name()];
            // Overwritten at each repeat of the name, which leaves the last entry in the slot.
            slot.m_Entry = entry.get();
            ++slot.m_Count;
        }
        m_NameIndex = std::move(index);
    }
    return *m_NameIndex;
}

// Compares indexes because a renamed entry can stand anywhere in the list: if entry 3 takes the
// name of entry 7, the slot keeps 7 and just its count grows.
void BINFile::IndexInsert(BINEntry& entry, const std::string& name) const {
    IndexSlot& slot = (*m_NameIndex)[name];
    if (slot.m_Entry == nullptr || slot.m_Entry->m_Index < entry.m_Index)
        slot.m_Entry = &entry;
    ++slot.m_Count;
}

// For one name at entries 0, 2 and 5 the slot holds 5 with count 3. Erasing 2 lowers the count and
// leaves 5; erasing 5 next walks back from the end and finds 0.
void BINFile::IndexErase(BINEntry& entry, const std::string& name) const {
    const auto found = m_NameIndex->find(std::string_view(name));
    if (found == m_NameIndex->end())
        return;
    IndexSlot& slot = found->second;
    if (--slot.m_Count == 0) {
        m_NameIndex->erase(found);
        return;
    }
    if (slot.m_Entry != &entry)
        return;
    slot.m_Entry = nullptr;
    // The entry itself is skipped by address, since during a rename or a removal it is still in
    // the list under the old name.
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it)
        if (it->get() != &entry && (*it)->Name() == name) {
            slot.m_Entry = it->get();
            break;
        }
}

// The index by value maps each value to the first entry in the list that has it, the
// mirror of the index by name; only losing the first of several entries of one value
// needs a walk, from that entry on.
const BINFile::EnumIndex& BINFile::IndexByEnum() const {
    if (!m_EnumIndex) {
        EnumIndex index;
        index.reserve(m_Entries.size());
        for (const auto& entry : m_Entries) {
            IndexSlot& slot = index[entry->NameEnum()];
            if (slot.m_Entry == nullptr)
                slot.m_Entry = entry.get();
            ++slot.m_Count;
        }
        m_EnumIndex = std::move(index);
    }
    return *m_EnumIndex;
}

// The lower index wins here, so an entry that takes the value of a later one replaces it in the
// slot.
void BINFile::EnumInsert(BINEntry& entry, std::uint32_t value) const {
    IndexSlot& slot = (*m_EnumIndex)[value];
    if (slot.m_Entry == nullptr || slot.m_Entry->m_Index > entry.m_Index)
        slot.m_Entry = &entry;
    ++slot.m_Count;
}

void BINFile::EnumErase(BINEntry& entry, std::uint32_t value) const {
    const auto found = m_EnumIndex->find(value);
    if (found == m_EnumIndex->end())
        return;
    IndexSlot& slot = found->second;
    if (--slot.m_Count == 0) {
        m_EnumIndex->erase(found);
        return;
    }
    if (slot.m_Entry != &entry)
        return;
    slot.m_Entry = nullptr;
    // The slot held the first entry of this value, so no entry ahead of it can match and the walk
    // starts just after it.
    for (auto i = static_cast<std::size_t>(entry.m_Index) + 1; i < m_Entries.size(); ++i)
        if (m_Entries[i]->NameEnum() == value) {
            slot.m_Entry = m_Entries[i].get();
            break;
        }
}

// The index by definition lists each definition's entries in list order; an entry's
// position in it is found by its index in the file, which the list's order follows.
const BINFile::DefinitionIndex& BINFile::IndexByDefinition() const {
    if (!m_DefinitionIndex) {
        DefinitionIndex index;
        // Walking the list in order leaves each definition's entries sorted by index, which the
        // binary searches of DefinitionInsert and DefinitionErase need.
        for (const auto& entry : m_Entries)
            index[entry->Definition()].push_back(entry.get());
        m_DefinitionIndex = std::move(index);
    }
    return *m_DefinitionIndex;
}

namespace {
bool ListedBefore(const BINEntry* entry, std::int32_t index) {
    return entry->ID() < index;
}
} // namespace

// Keeps the list sorted by index: with entries 1, 4 and 9 listed, entry 6 goes in before 9.
void BINFile::DefinitionInsert(BINEntry& entry, const std::string& definition) const {
    std::vector<BINEntry*>& list = (*m_DefinitionIndex)[definition];
    list.insert(std::lower_bound(list.begin(), list.end(), entry.m_Index, ListedBefore), &entry);
}

void BINFile::DefinitionErase(BINEntry& entry, const std::string& definition) const {
    const auto found = m_DefinitionIndex->find(std::string_view(definition));
    if (found == m_DefinitionIndex->end())
        return;
    std::vector<BINEntry*>& list = found->second;
    const auto at = std::lower_bound(list.begin(), list.end(), entry.m_Index, ListedBefore);
    // The search gives the first entry whose index is not lower, which may be a different one, so
    // the address is compared before erasing.
    if (at != list.end() && *at == &entry)
        list.erase(at);
    if (list.empty())
        m_DefinitionIndex->erase(found);
}

// Called while the entry still has its old definition, hence both texts are passed. A failure is
// not passed on, so the entry takes its new definition and the rebuilt index reads it from there.
void BINFile::Redefining(BINEntry& entry, const std::string& from, const std::string& to) {
    if (!m_DefinitionIndex)
        return;
    try {
        DefinitionErase(entry, from);
        DefinitionInsert(entry, to);
    } catch (...) {
        m_DefinitionIndex.reset(); // nothing is lost: rebuilt at the next lookup
    }
}

// Called before the entry changes, so entry.NameEnum() is still the old value. A failure in the
// index by name is passed on, and the entry then keeps its old name and value.
void BINFile::Renaming(BINEntry& entry, const std::string& from, const std::string& to,
                       std::uint32_t toEnum) {
    try {
        if (m_NameIndex) {
            IndexErase(entry, from);
            IndexInsert(entry, to);
        }
    } catch (...) {
        m_NameIndex.reset(); // rebuilt from the entries at the next lookup by name
        throw;
    }
    // Not passed on, unlike a failure above: the index by name already has the new name, and
    // throwing now would leave it under a name that the entry does not take.
    try {
        if (m_EnumIndex) {
            EnumErase(entry, entry.NameEnum());
            EnumInsert(entry, toEnum);
        }
    } catch (...) {
        m_EnumIndex.reset(); // nothing is lost: rebuilt at the next lookup by value
    }
}

} // namespace Morvane::BIN
