// Opens the input in memory as an archive, looks every entry up by name, reads every entry's data
// with ExtractData and extracts the first few entries into a folder with ExtractFile.
// A damaged archive may only raise std::runtime_error, and a name that cannot be
// extracted std::invalid_argument; extraction never writes outside its folder.

#include "FuzzSupport.h"

#include <Morvane/BBB.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>
#include <cstring>

using namespace Morvane;

namespace {
/// ExtractFile touches the disk, so only the first entries go through it.
constexpr std::int32_t ExtractedEntries = 4;

void CheckData(const BBB::BBBEntry& entry, const std::vector<std::uint8_t>& data,
               const std::uint8_t* input, std::size_t size) {
    MORVANE_FUZZ_CHECK(data.size() == entry.FileSize());
    MORVANE_FUZZ_CHECK(std::uint64_t{entry.FileOffset()} + entry.FileSize() <= size);
    MORVANE_FUZZ_CHECK(data.empty() ||
                       std::memcmp(data.data(), input + entry.FileOffset(), data.size()) == 0);
}

/// Only the extraction folder may be in the process's folder.
void CheckNothingEscaped(const std::filesystem::path& out) {
    for (const auto& item : std::filesystem::directory_iterator(Fuzz::Folder()))
        MORVANE_FUZZ_CHECK(item.path() == out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BBB::BBBFile archive;
    try {
        archive.Open(std::span(data, size), "input.bbb");
    } catch (const std::runtime_error&) {
        MORVANE_FUZZ_CHECK(archive.EntryCount() == 0);
        return 0;
    }

    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const BBB::BBBEntry& entry = archive.Entries(i);
        const BBB::BBBEntry* found = archive.Entries(entry.FileName());
        MORVANE_FUZZ_CHECK(found != nullptr);
        MORVANE_FUZZ_CHECK(CLRCore::detail::EqualsIgnoreCase(found->FileName(), entry.FileName()));
        try {
            CheckData(entry, archive.ExtractData(entry), data, size);
        } catch (const std::runtime_error&) {
            MORVANE_FUZZ_CHECK(std::uint64_t{entry.FileOffset()} + entry.FileSize() > size);
        }
    }

    const auto out = Fuzz::Folder() / "out";
    for (std::int32_t i = 0; i < std::min(archive.EntryCount(), ExtractedEntries); ++i) {
        try {
            archive.ExtractFile(out, archive.Entries(i));
        } catch (const std::invalid_argument&) {
        } catch (const std::runtime_error&) {
            // a damaged entry, or a name that the file system refuses (too long, or a
            // folder of an earlier entry's file)
        }
    }
    CheckNothingEscaped(out);
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    return 0;
}
