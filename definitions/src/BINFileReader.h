#pragma once

#include <Morvane/BIN/BINFile.h>
#include <Morvane/CLRCore/ProgressInterface.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace Morvane::BIN::detail {

struct FileLink;

/// What one load of a definitions file yields.
struct LoadedDefinitions {
    std::array<std::uint8_t, BINFile::HeaderSize> m_Header;
    std::vector<std::shared_ptr<BINEntry>> m_Entries;
};

/// Parses the definitions file image `bytes` (read from `file`) into new entries linked to
/// `link`, resolving names through `names`. Throws CLRCore::FormatError naming the file, the
/// offset or entry and what was wrong for a damaged image, and for one whose entries would
/// take more than `expansionLimit` bytes of memory (0: BINFile::DefaultExpansionLimit of
/// the image's size), before they take it.
LoadedDefinitions ReadDefinitions(const std::filesystem::path& file,
                                  std::span<const std::uint8_t> bytes, const NamesBINFile& names,
                                  const std::shared_ptr<FileLink>& link,
                                  std::uint64_t expansionLimit,
                                  CLRCore::ProgressInterface* progress);

} // namespace Morvane::BIN::detail
