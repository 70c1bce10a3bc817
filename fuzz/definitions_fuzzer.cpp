// Loads a names table and a definitions file (PC or Xbox, as its header says) from the
// input, looks every entry up, then saves both and loads the saved pair, which must hold
// the same entries. The input is a uint32 length n, n bytes of names table, then the
// definitions file. A damaged file may only raise std::runtime_error; a save may only
// refuse a record that is too long, with std::length_error.

#include "FuzzSupport.h"

#include <Morvane/BIN.h>

#include <algorithm>
#include <cstring>

using namespace Morvane;

namespace {

void CheckLookups(const BIN::BINFile& file) {
    for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
        const auto entry = file.Entries(i);
        MORVANE_FUZZ_CHECK(entry != nullptr);
        MORVANE_FUZZ_CHECK(file.GetEntryIndex(entry) == i);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t namesSize = 0;
    if (size < 4)
        return 0;
    std::memcpy(&namesSize, data, 4);
    namesSize = static_cast<std::uint32_t>(std::min<std::size_t>(namesSize, size - 4));
    const auto namesPath = Fuzz::WriteInput("input.names", data + 4, namesSize);
    const auto definitionsPath =
        Fuzz::WriteInput("input.bin", data + 4 + namesSize, size - 4 - namesSize);

    BIN::NamesBINFile names;
    try {
        names.Load(namesPath);
    } catch (const std::runtime_error&) {
        // an empty table: the definitions file may still hold entries without names
    }
    BIN::BINFile definitions(names);
    try {
        definitions.Load(definitionsPath);
    } catch (const std::runtime_error&) {
        MORVANE_FUZZ_CHECK(definitions.EntryCount() == 0);
        return 0;
    }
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
    rereadNames.Load(savedNames);
    BIN::BINFile reread(rereadNames);
    reread.Load(savedDefinitions);
    CheckSameEntries(definitions, reread);
    return 0;
}
