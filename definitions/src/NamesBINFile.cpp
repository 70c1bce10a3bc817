#include "AnsiName.h"
#include "Internal.h"
#include "NamesAccess.h"

#include <Morvane/BIN/NamesBINFile.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/ByteWriter.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/WriteLock.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Morvane::BIN {

namespace {

using CLRCore::detail::ByteReader;
using CLRCore::detail::ByteWriter;
using CLRCore::detail::LoadLE;
using CLRCore::detail::StoreLE;

// Header fields (the layout is above Load).
constexpr std::size_t PlatformMarkerAt = 4;
constexpr std::size_t NameCountAt = 8;
constexpr std::size_t NextOffsetAt = 12;
// Offsets are stored as uint32 in the definitions file.
constexpr std::uint64_t MaxOffset = std::numeric_limits<std::uint32_t>::max();

/// Makes room for one more element, growing by half when full: reserving exactly one
/// more on every addition would copy the whole list each time.
template <class T> void ReserveOneMore(std::vector<T>& list) {
    if (list.size() == list.capacity())
        list.reserve(std::max<std::size_t>(16, list.size() + list.size() / 2));
}

} // namespace

NamesBINFile::NamesBINFile() = default;
NamesBINFile::~NamesBINFile() = default;

/*
 * The names table file (little-endian, no alignment):
 *
 *   0   4   not interpreted, kept
 *   4   4   uint32 PlatformMarker (0xA8E36C34 on the PC), kept
 *   8   4   int32 NameCount
 *   12  4   int32 NextOffset (written by Save, not read)
 *   16  4   not interpreted, kept
 *   20  ... NameCount entries back to back: uint32 Enum, then the 8-bit name and a zero
 *
 * An entry's names-table offset is the file position of its name minus 20: the first is
 * 4, each next one the previous plus the previous name's length plus 5.
 */
void NamesBINFile::Load(const std::filesystem::path& filename,
                        CLRCore::ProgressInterface* progress) {
    m_OriginalFileName = filename;
    CLRCore::detail::FileIdentity identity;
    LoadImage(
        CLRCore::detail::ReadWholeFile(filename, CLRCore::FileStream::Access::ReadWrite, &identity),
        filename, &identity, progress);
}

void NamesBINFile::Load(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                        CLRCore::ProgressInterface* progress) {
    m_OriginalFileName = name;
    LoadImage(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), name, nullptr, progress);
}

void NamesBINFile::LoadImage(std::vector<std::uint8_t> image, const std::filesystem::path& filename,
                             const CLRCore::detail::FileIdentity* identity,
                             CLRCore::ProgressInterface* progress) {
    ByteReader reader(image, filename);
    Header header;
    reader.Copy(header, "names table header");
    reader.Seek(NameCountAt, "name count");
    const std::int32_t count = reader.I32("name count");
    if (count < 0)
        reader.Fail(NameCountAt, "negative name count " + std::to_string(count));
    reader.Seek(HeaderSize, "names");
    // Each entry takes at least 5 bytes (its Enum and the zero of an empty name).
    if (static_cast<std::uint64_t>(count) * 5 > reader.Remaining())
        reader.Fail(NameCountAt, "name count " + std::to_string(count) + " needs at least " +
                                     std::to_string(static_cast<std::uint64_t>(count) * 5) +
                                     " bytes of names, the file holds " +
                                     std::to_string(reader.Remaining()));

    std::vector<Slot> slots;
    std::vector<std::uint32_t> offsets;
    slots.reserve(static_cast<std::size_t>(count));
    offsets.reserve(static_cast<std::size_t>(count));
    if (progress)
        progress->Begin(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t enumValue = reader.U32("name enumeration value");
        offsets.push_back(static_cast<std::uint32_t>(reader.Position() - HeaderSize));
        const auto name = reader.ZString("name");
        slots.push_back({enumValue, static_cast<std::uint32_t>(name.size()), name.data()});
        if (progress)
            progress->Update();
    }

    // Entries come in ascending offset order, so no sorting is needed for the search.
    // The slots point into the image's heap buffer, which the move keeps in place.
    m_NameIndex.reset();
    m_EnumIndex.reset();
    if (identity != nullptr)
        m_LoadedFile.Remember(filename, *identity);
    else
        m_LoadedFile = {}; // bytes from memory: no file on disk to guard
    m_Header = header;
    m_NextOffset = reader.Position() - HeaderSize + 4;
    m_Image = std::move(image);
    m_AddedNames.clear();
    m_Slots = std::move(slots);
    m_Offsets = std::move(offsets);
    m_Entries.clear();
    if (progress)
        progress->End();
}

void NamesBINFile::Save(const std::filesystem::path& filename) {
    // Held from the check to the commit, so that another writer cannot save in between.
    const CLRCore::detail::WriteLock lock({filename});
    m_LoadedFile.RequireUnchanged(filename);
    // NextOffset is the image size minus 16 (the next name's Enum follows the last zero).
    StoreLE(std::span(m_Header), NameCountAt, static_cast<std::int32_t>(m_Slots.size()));
    StoreLE(std::span(m_Header), NextOffsetAt, static_cast<std::int32_t>(m_NextOffset));
    ByteWriter image;
    image.Reserve(static_cast<std::size_t>(m_NextOffset) + 16);
    image.Bytes(m_Header);
    for (const Slot& slot : m_Slots)
        image.U32(slot.m_Enum).Bytes(std::span(slot.m_Ansi, slot.m_Length)).U8(0);
    // Checked again once the new file is ready, for a program that saved without the lock.
    m_LoadedFile.Saved(filename, CLRCore::detail::WriteFileAtomically(filename, image.Get(), [&] {
                           m_LoadedFile.RequireUnchanged(filename);
                       }));
}

std::shared_ptr<NamesBINEntry> NamesBINFile::AddEntry(const std::string& name) {
    const std::size_t length = detail::StorableLength(name, "name");
    const std::uint64_t offset = m_NextOffset;
    // The table stays addressable by uint32 offsets, NextOffset included.
    if (offset + length + 5 > MaxOffset ||
        m_Slots.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("the names table cannot grow past 4 GiB");
    auto entry = std::make_shared<NamesBINEntry>(detail::Key, static_cast<std::uint32_t>(offset),
                                                 detail::NameEnumOf(name), name);
    // Room is made first (growing by half, so that adding n names moves O(n) slots), so
    // that nothing below can fail once the first list has grown.
    ReserveOneMore(m_Slots);
    ReserveOneMore(m_Offsets);
    if (m_Entries.capacity() < m_Slots.capacity())
        m_Entries.reserve(m_Slots.capacity());
    const std::string& ansi =
        m_AddedNames.emplace_back(detail::IsAscii(name) ? name : CLRCore::detail::Utf8ToAnsi(name));
    m_Slots.push_back({entry->Enum(), static_cast<std::uint32_t>(length),
                       reinterpret_cast<const std::uint8_t*>(ansi.data())});
    m_Offsets.push_back(static_cast<std::uint32_t>(offset));
    m_Entries.resize(m_Slots.size());
    m_Entries.back() = entry;
    m_NextOffset = offset + length + 5;
    m_Modified = true;
    const auto position = static_cast<std::uint32_t>(m_Slots.size() - 1);
    try {
        if (m_NameIndex)
            m_FirstOfName.push_back(m_NameIndex->try_emplace(entry->Name(), position).second);
        if (m_EnumIndex)
            m_EnumIndex->try_emplace(entry->Enum(), position);
    } catch (...) { // out of memory: the indexes are rebuilt at their next use
        m_NameIndex.reset();
        m_EnumIndex.reset();
    }
    return entry;
}

const std::shared_ptr<NamesBINEntry>& NamesBINFile::EntryAt(std::size_t index) const {
    if (m_Entries.size() != m_Slots.size())
        m_Entries.resize(m_Slots.size());
    std::shared_ptr<NamesBINEntry>& entry = m_Entries[index];
    if (!entry) {
        const Slot& slot = m_Slots[index];
        entry = std::make_shared<NamesBINEntry>(
            detail::Key, m_Offsets[index], slot.m_Enum,
            CLRCore::detail::AnsiToUtf8(std::span(slot.m_Ansi, slot.m_Length)));
    }
    return entry;
}

// The keys view the names' bytes: an ASCII name is its own UTF-8 text; any other name is
// keyed by the text of its entry, made for it.
const NamesBINFile::NameIndex& NamesBINFile::Index() const {
    if (!m_NameIndex) {
        NameIndex index;
        index.reserve(m_Slots.size());
        std::vector<bool> first(m_Slots.size());
        for (std::size_t i = 0; i < m_Slots.size(); ++i) {
            const Slot& slot = m_Slots[i];
            const std::string_view ansi(reinterpret_cast<const char*>(slot.m_Ansi), slot.m_Length);
            first[i] = index
                           .try_emplace(
                               detail::IsAscii(ansi) ? ansi : std::string_view(EntryAt(i)->Name()),
                               static_cast<std::uint32_t>(i))
                           .second;
        }
        m_FirstOfName = std::move(first);
        m_NameIndex = std::move(index);
    }
    return *m_NameIndex;
}

const NamesBINFile::EnumIndex& NamesBINFile::IndexByEnum() const {
    if (!m_EnumIndex) {
        EnumIndex index;
        index.reserve(m_Slots.size());
        for (std::size_t i = 0; i < m_Slots.size(); ++i)
            index.try_emplace(m_Slots[i].m_Enum, static_cast<std::uint32_t>(i));
        m_EnumIndex = std::move(index);
    }
    return *m_EnumIndex;
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByEnum(std::uint32_t enumval) const {
    const EnumIndex& index = IndexByEnum();
    const auto found = index.find(enumval);
    return found == index.end() ? nullptr : EntryAt(found->second);
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByName(const std::string& name) const {
    const NameIndex& index = Index();
    const auto found = index.find(std::string_view(name));
    return found == index.end() ? nullptr : EntryAt(found->second);
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByOffset(std::uint32_t offset) const {
    const auto found = std::lower_bound(m_Offsets.begin(), m_Offsets.end(), offset);
    if (found == m_Offsets.end() || *found != offset)
        return nullptr;
    return EntryAt(static_cast<std::size_t>(found - m_Offsets.begin()));
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntry(std::uint32_t id) const {
    return IsPC() ? GetEntryByOffset(id) : GetEntryByEnum(id);
}

std::shared_ptr<NamesBINEntry> NamesBINFile::Entries(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Slots.size())
        throw std::out_of_range("NamesBINFile::Entries: index " + std::to_string(index) +
                                " is outside 0 to " + std::to_string(m_Slots.size()) + " - 1");
    return EntryAt(static_cast<std::size_t>(index));
}

bool NamesBINFile::IsPC() const {
    return LoadLE<std::uint32_t>(m_Header, PlatformMarkerAt) == PCMarker;
}

namespace detail {

bool NamesAccess::Find(const NamesBINFile& names, std::uint32_t offset, std::uint32_t& enumValue,
                       std::string& text, std::size_t& hint) {
    const auto& offsets = names.m_Offsets;
    std::size_t position = hint;
    if (position >= offsets.size() || offsets[position] != offset) {
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), offset);
        if (found == offsets.end() || *found != offset)
            return false;
        position = static_cast<std::size_t>(found - offsets.begin());
    }
    hint = position + 1;
    const NamesBINFile::Slot& slot = names.m_Slots[position];
    enumValue = slot.m_Enum;
    const std::string_view ansi(reinterpret_cast<const char*>(slot.m_Ansi), slot.m_Length);
    if (IsAscii(ansi))
        text.assign(ansi);
    else
        text = CLRCore::detail::AnsiToUtf8(std::span(slot.m_Ansi, slot.m_Length));
    return true;
}

std::optional<std::uint32_t> NamesAccess::FindOffset(const NamesBINFile& names,
                                                     std::string_view name, std::size_t& hint) {
    const NamesBINFile::NameIndex& index = names.Index();
    // The name at the hint is the answer when it is the first of its name, which the index
    // tells for each position; an ASCII name is compared as its own 8-bit form.
    if (hint < names.m_Slots.size() && names.m_FirstOfName[hint]) {
        const NamesBINFile::Slot& slot = names.m_Slots[hint];
        if (slot.m_Length == name.size() && IsAscii(name) &&
            std::memcmp(slot.m_Ansi, name.data(), name.size()) == 0)
            return names.m_Offsets[hint++];
    }
    const auto found = index.find(name);
    if (found == index.end())
        return std::nullopt;
    hint = found->second + std::size_t{1};
    return names.m_Offsets[found->second];
}

} // namespace detail

} // namespace Morvane::BIN
