#pragma once

#include "Output.h"

#include <Morvane/BBB.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Morvane::Tool {

/// The archive's directory: index, size, offset and name of each stored file.
void PrintArchiveListing(BBB::BBBFile& archive, std::ostream& out);
Json ArchiveListingJson(BBB::BBBFile& archive, const std::filesystem::path& path);

struct ExtractResult {
    std::vector<std::string> names; ///< the entries extracted, in directory order
    std::uint64_t bytes = 0;
};

/// Extracts the entries whose names match one of `patterns` (all entries when there are
/// none) into `folder`, with a progress bar over bytes. Each file replaces an existing one
/// only once it is complete, so a failure leaves no partial file behind. Throws NotFound, naming
/// the archive, for a pattern that matches no entry (before anything is extracted);
/// std::invalid_argument for an entry name that leads outside `folder`; filesystem_error when a
/// file cannot be written.
ExtractResult ExtractEntries(BBB::BBBFile& archive, const std::filesystem::path& archivePath,
                             const std::vector<std::string>& patterns,
                             const std::filesystem::path& folder);

} // namespace Morvane::Tool
