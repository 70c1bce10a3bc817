#pragma once

// How defs patch and defs import report a merge: the conflicts, as a table or as JSON, with
// the bytes that clash, and the counts of what changed.

#include "Output.h"

#include <Morvane/BIN/Patch.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace Morvane::Tool {

/// "3 changed, 1 added, 2 removed, 1 moved".
std::string Summary(const BIN::ApplyResult& result);

/// The files that patches came from, to name them in reports.
class PatchNames {
public:
    explicit PatchNames(std::vector<std::filesystem::path> files) : m_Files(std::move(files)) {}

    std::string Name(std::size_t patch) const { return m_Files[patch].filename().string(); }
    std::string List(const std::vector<std::size_t>& patches) const;
    Json Array(const std::vector<std::size_t>& patches) const;
    Json All() const;
    /// How a preference settled `conflict`; empty when it did not.
    std::string Settlement(const BIN::Conflict& conflict) const;

private:
    std::vector<std::filesystem::path> m_Files;
};

/// Bytes in hexadecimal, a long run shortened to its start and end with its length.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

Json ConflictJson(const BIN::Conflict& conflict, const PatchNames& names);
/// The table of conflicts, with a column saying how a preference settled each when `settled`.
void PrintConflicts(std::ostream& out, const std::vector<BIN::Conflict>& conflicts,
                    const PatchNames& names, bool settled);

BIN::Preference ParsePreference(const std::string& text);

/// Whether the result changes any entry (a merge whose changes are all made already does not).
bool ChangesAnything(const BIN::ApplyResult& result);

/// Throws std::runtime_error naming `file` when a conflict is left unsettled: how many, that
/// nothing was changed, and `settle` (how --prefer settles them).
void RefuseUnsettled(const BIN::ApplyResult& result, const std::filesystem::path& file,
                     const std::string& settle);

} // namespace Morvane::Tool
