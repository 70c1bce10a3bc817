#pragma once

#include "Errors.h"
#include "Output.h"

#include <Morvane/BBB.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Morvane::Tool {

/// The help of a PATTERN argument that selects archive members.
inline constexpr const char* kMemberPatternHelp =
    "Names to select: * any run of characters, ? one character, [..] a set; a folder's name "
    "(textures or textures/) selects everything in it, as in tar; letter case and / versus \\ "
    "ignored";

/// The entry names and the folders that hold them ("textures", "textures/ui"; '\\' as
/// '/'), each once: what a pattern that selects nothing is compared with for a hint.
std::vector<std::string> MemberCandidates(const std::vector<std::string>& names);

/// The archive at `path`, opened to change; a file of another kind is named as what it
/// looks like.
BBB::BBBWriter OpenArchiveWriter(const std::filesystem::path& path);

/// The archive's directory: index, size, offset and name of each stored file.
void PrintArchiveListing(BBB::BBBFile& archive, std::ostream& out);
/// The same as JSON, written an entry at a time.
void PrintArchiveListingJson(BBB::BBBFile& archive, const std::filesystem::path& path,
                             std::ostream& out);

struct ExtractResult {
    std::vector<std::string> names; ///< the entries written, in directory order
    /// Entries whose file existed and differed from them, replaced (with overwrite).
    std::vector<std::string> replaced;
    /// Entries whose file existed holding their data already: left alone, not rewritten.
    std::vector<std::string> unchanged;
    /// Entries not extracted because a later entry writes the same file (with overwrite).
    std::vector<std::string> superseded;
    std::uint64_t bytes = 0;
};

/// Extracts the entries whose names match one of `patterns` (all entries when there are
/// none) into `folder`, with a progress bar over bytes. Each file replaces an existing one
/// only once it is complete, so a failure leaves no partial file behind. Throws NotFound, naming
/// the archive, for a pattern that matches no entry (before anything is extracted).
/// Every chosen name is checked before any file is written, and Refused lists what
/// cannot be written: names the library refuses (empty, absolute, climbing out, holding a
/// control character); two entries that write the same file, letter case and '/' versus '\'
/// ignored (with `overwrite`, the later entry is extracted and the earlier one left out); a
/// file whose path is a folder of another entry's path; on disk, a folder in a file's place,
/// a file in a folder's place or a link in the way; and, without `overwrite`, a file already
/// there that differs from its entry. A file already there that holds its entry's data is
/// left as it is. Throws filesystem_error when a file cannot be written after all. A
/// pattern selects an entry as SelectsMember says; `quiet` draws no progress bar. `jobs`
/// threads write the files, each reading the archive through its own object opened beside
/// `archive` (the calling thread through `archive`); the files and the result are those of
/// one thread, and a failure is the first one in directory order.
ExtractResult ExtractEntries(BBB::BBBFile& archive, const std::filesystem::path& archivePath,
                             const std::vector<std::string>& patterns,
                             const std::filesystem::path& folder, bool overwrite = false,
                             bool quiet = false, unsigned jobs = 1);

} // namespace Morvane::Tool
