// Loads the input as a names table from memory, looks every entry up by name, offset and
// enumeration value, then saves the table and loads the saved file, which must hold the
// same names. A damaged table may only raise std::runtime_error (a CLRCore::FormatError
// names the file it was given).

#include "FuzzSupport.h"

#include <Morvane/BIN.h>
#include <Morvane/CLRCore/FormatError.h>

using namespace Morvane;

namespace {

void CheckLookups(const BIN::NamesBINFile& names) {
    for (std::int32_t i = 0; i < names.EntryCount(); ++i) {
        const auto entry = names.Entries(i);
        MORVANE_FUZZ_CHECK(entry != nullptr);
        const auto byName = names.GetEntryByName(entry->Name());
        MORVANE_FUZZ_CHECK(byName != nullptr && byName->Name() == entry->Name());
        const auto byEnum = names.GetEntryByEnum(entry->Enum());
        MORVANE_FUZZ_CHECK(byEnum != nullptr && byEnum->Enum() == entry->Enum());
        MORVANE_FUZZ_CHECK(names.GetEntryByOffset(entry->Offset()) == entry);
        MORVANE_FUZZ_CHECK(names.GetEntry(names.IsPC() ? entry->Offset() : entry->Enum()) !=
                           nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path name = "input.names";
    BIN::NamesBINFile names;
    try {
        names.Load({data, size}, name);
    } catch (const std::runtime_error& error) {
        const auto* damaged = dynamic_cast<const CLRCore::FormatError*>(&error);
        MORVANE_FUZZ_CHECK(damaged == nullptr || damaged->File() == name);
        MORVANE_FUZZ_CHECK(names.EntryCount() == 0); // a failed load keeps what was there
        return 0;
    }
    MORVANE_FUZZ_CHECK(names.OriginalFileName() == name);
    CheckLookups(names);

    const auto saved = Fuzz::Folder() / "saved.names";
    names.Save(saved);
    BIN::NamesBINFile reread;
    reread.Load(Fuzz::ReadBytes(saved), saved);
    MORVANE_FUZZ_CHECK(reread.EntryCount() == names.EntryCount());
    MORVANE_FUZZ_CHECK(reread.IsPC() == names.IsPC());
    for (std::int32_t i = 0; i < names.EntryCount(); ++i) {
        const auto a = names.Entries(i), b = reread.Entries(i);
        MORVANE_FUZZ_CHECK(a->Name() == b->Name());
        MORVANE_FUZZ_CHECK(a->Offset() == b->Offset());
        MORVANE_FUZZ_CHECK(a->Enum() == b->Enum());
    }
    return 0;
}
