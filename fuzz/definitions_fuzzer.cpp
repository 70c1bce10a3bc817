// Loads a names table and a definitions file (PC or Xbox, as its header says) from memory,
// looks every entry up, applies a program of edits (additions, removals, new data, names
// and definitions), then saves both and loads the saved pair, which must hold the entries
// the edited file holds. The input is a uint32 length n, n bytes of names table, a uint32
// length m, m bytes of definitions file, then the edits: one code byte each and its
// argument bytes. A damaged file may only raise std::runtime_error (a CLRCore::FormatError
// names the file it was given); an edit may only refuse a name with std::invalid_argument,
// changing nothing; a save may only refuse a record that is too long, with
// std::length_error.

#include "FuzzSupport.h"

#include <Morvane/BIN.h>
#include <Morvane/CLRCore/FormatError.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

const std::filesystem::path NamesName = "input.names";
const std::filesystem::path DefinitionsName = "input.bin";

void CheckLookups(const BIN::BINFile& file) {
    for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
        const auto entry = file.Entries(i);
        MORVANE_FUZZ_CHECK(entry != nullptr);
        MORVANE_FUZZ_CHECK(file.GetEntryIndex(entry) == i && entry->ID() == i);
        MORVANE_FUZZ_CHECK(entry->IsXBox() == file.IsXBox());
        MORVANE_FUZZ_CHECK(entry->Length() >= 0);
        MORVANE_FUZZ_CHECK(entry->Data().size() == static_cast<std::size_t>(entry->Length()));
        const auto byName = file.GetEntryByName(entry->Name());
        MORVANE_FUZZ_CHECK(byName != nullptr && byName->Name() == entry->Name());
        const auto byEnum = file.GetEntryByEnum(entry->NameEnum());
        MORVANE_FUZZ_CHECK(byEnum != nullptr && byEnum->NameEnum() == entry->NameEnum());
        const auto sameDefinition = file.GetEntriesByDefinition(entry->Definition());
        MORVANE_FUZZ_CHECK(std::find(sameDefinition.begin(), sameDefinition.end(), entry) !=
                           sameDefinition.end());
    }
    MORVANE_FUZZ_CHECK(file.Entries(file.EntryCount()) == nullptr);
}

void CheckSameEntries(const BIN::BINFile& a, const BIN::BINFile& b) {
    MORVANE_FUZZ_CHECK(a.EntryCount() == b.EntryCount());
    MORVANE_FUZZ_CHECK(a.IsXBox() == b.IsXBox());
    for (std::int32_t i = 0; i < a.EntryCount(); ++i) {
        const auto x = a.Entries(i), y = b.Entries(i);
        MORVANE_FUZZ_CHECK(x->Name() == y->Name());
        MORVANE_FUZZ_CHECK(x->Definition() == y->Definition());
        MORVANE_FUZZ_CHECK(x->Data() == y->Data());
    }
}

/// A name for an edit: one of the file's names or definitions (a byte of 0x80 or more), or
/// one of a few fixed ones, among them names that no file can hold (a zero character, a
/// character without an 8-bit form).
std::string PickName(Fuzz::Program& program, const BIN::BINFile& file) {
    static const char* const fixed[] = {"",          "OBJECT_NEW", "object_new", "CREATURE",
                                        "Caf\u00E9", "\u4E00",     "bad\0name",  "WEAPON"};
    static const std::size_t lengths[] = {0, 10, 10, 8, 5, 3, 8, 6};
    const std::uint8_t pick = program.Byte();
    if (pick >= 0x80 && file.EntryCount() > 0) {
        const auto entry = file.Entries(pick % file.EntryCount());
        return pick & 0x40 ? entry->Definition() : entry->Name();
    }
    return {fixed[pick % 8], lengths[pick % 8]};
}

/// Whether `name` holds something that no file can store: a zero character, or a
/// character beyond the 8-bit range.
bool Unstorable(const std::string& name) {
    return name.find('\0') != std::string::npos || name.find("\u4E00") != std::string::npos;
}

/// The entry picked by the next byte; null on an empty file.
std::shared_ptr<BIN::BINEntry> PickEntry(Fuzz::Program& program, const BIN::BINFile& file) {
    const std::uint8_t pick = program.Byte();
    return file.EntryCount() > 0 ? file.Entries(pick % file.EntryCount()) : nullptr;
}

/// Runs `edit`, which may only refuse an unstorable `name` with std::invalid_argument, or
/// on the Xbox (where the record holds the name) a record grown too long with
/// std::length_error; returns whether it changed the entry.
template <class Edit>
bool NameEdit(const BIN::BINFile& file, const std::string& name, Edit&& edit) {
    try {
        edit();
        MORVANE_FUZZ_CHECK(!Unstorable(name));
        return true;
    } catch (const std::invalid_argument&) {
        MORVANE_FUZZ_CHECK(Unstorable(name));
    } catch (const std::length_error&) {
        MORVANE_FUZZ_CHECK(file.IsXBox());
    }
    return false;
}

void Edit(Fuzz::Program& program, BIN::BINFile& file) {
    switch (program.Byte() % 6) {
    case 0: { // add
        const std::string name = PickName(program, file);
        const std::string definition = PickName(program, file);
        const auto data = program.Take(program.Byte());
        const std::int32_t before = file.EntryCount();
        try {
            const auto added = file.AddEntry(name, definition, data);
            MORVANE_FUZZ_CHECK(!Unstorable(name) && !Unstorable(definition));
            MORVANE_FUZZ_CHECK(file.EntryCount() == before + 1 && file.Modified());
            MORVANE_FUZZ_CHECK(added->Name() == name && added->Data() == data);
        } catch (const std::invalid_argument&) {
            MORVANE_FUZZ_CHECK(Unstorable(name) || Unstorable(definition));
            MORVANE_FUZZ_CHECK(file.EntryCount() == before);
        }
        break;
    }
    case 1: // remove one
        if (const auto entry = PickEntry(program, file)) {
            const std::int32_t before = file.EntryCount();
            MORVANE_FUZZ_CHECK(file.RemoveEntry(entry));
            MORVANE_FUZZ_CHECK(file.EntryCount() == before - 1 && entry->ID() == -1);
            MORVANE_FUZZ_CHECK(!file.RemoveEntry(entry));
        }
        break;
    case 2: // new data
        if (const auto entry = PickEntry(program, file)) {
            const auto data = program.Take(program.Byte());
            entry->SetData(data);
            MORVANE_FUZZ_CHECK(entry->Data() == data && entry->Modified() && file.Modified());
        }
        break;
    case 3: // rename
        if (const auto entry = PickEntry(program, file)) {
            const std::string name = PickName(program, file);
            const std::string before = entry->Name();
            const bool renamed = NameEdit(file, name, [&] { entry->SetName(name); });
            MORVANE_FUZZ_CHECK(entry->Name() == (renamed ? name : before));
        }
        break;
    case 4: // redefine
        if (const auto entry = PickEntry(program, file)) {
            const std::string definition = PickName(program, file);
            const std::string before = entry->Definition();
            const bool redefined =
                NameEdit(file, definition, [&] { entry->SetDefinition(definition); });
            MORVANE_FUZZ_CHECK(entry->Definition() == (redefined ? definition : before));
        }
        break;
    case 5: { // remove several in one pass (a repeat counts once)
        std::vector<std::shared_ptr<BIN::BINEntry>> removed;
        for (std::uint8_t count = program.Byte() % 8; count > 0; --count)
            if (const auto entry = PickEntry(program, file))
                removed.push_back(entry);
        std::sort(removed.begin(), removed.end());
        const auto distinct = std::unique(removed.begin(), removed.end()) - removed.begin();
        const std::int32_t before = file.EntryCount();
        MORVANE_FUZZ_CHECK(file.RemoveEntries(removed) == distinct);
        MORVANE_FUZZ_CHECK(file.EntryCount() == before - distinct);
        break;
    }
    }
}

template <class File>
bool Load(File& file, std::span<const std::uint8_t> bytes, const std::filesystem::path& name) {
    try {
        file.Load(bytes, name);
        MORVANE_FUZZ_CHECK(file.OriginalFileName() == name);
        return true;
    } catch (const CLRCore::FormatError& error) {
        MORVANE_FUZZ_CHECK(error.File() == name);
    } catch (const std::runtime_error&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::Program program(data, size);
    const auto namesBytes = program.Span(program.U32());
    const auto definitionsBytes = program.Span(program.U32());

    BIN::NamesBINFile names;
    // A failed load leaves an empty table: the definitions may still hold entries without
    // names.
    Load(names, namesBytes, NamesName);
    BIN::BINFile definitions(names);
    if (!Load(definitions, definitionsBytes, DefinitionsName)) {
        MORVANE_FUZZ_CHECK(definitions.EntryCount() == 0);
        return 0;
    }
    CheckLookups(definitions);
    for (int edits = 0; !program.Done() && edits < 64; ++edits)
        Edit(program, definitions);
    CheckLookups(definitions);

    const auto savedNames = Fuzz::Folder() / "saved.names";
    const auto savedDefinitions = Fuzz::Folder() / "saved.bin";
    try {
        definitions.Save(savedDefinitions);
    } catch (const std::length_error&) {
        return 0; // a record too long for a block, refused before anything was written
    }
    names.Save(savedNames);
    BIN::NamesBINFile rereadNames;
    rereadNames.Load(Fuzz::ReadBytes(savedNames), savedNames);
    BIN::BINFile reread(rereadNames);
    reread.Load(Fuzz::ReadBytes(savedDefinitions), savedDefinitions);
    CheckSameEntries(definitions, reread);
    CheckLookups(reread);
    return 0;
}
