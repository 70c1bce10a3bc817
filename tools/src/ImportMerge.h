#pragma once

// An edited export turned into a patch against the database as it is now: the export records
// what it held of each entry (its key and a fingerprint), so that only what the user changed
// in the file is applied, and an entry changed both there and in the database since is a
// conflict.

#include <Morvane/BIN.h>
#include <Morvane/BIN/Patch.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Morvane::Tool {

/// The entry's data bytes.
std::span<const std::uint8_t> DataOf(const BIN::BINEntry& entry);

/// A fingerprint of an entry's name, definition and data: 16 hexadecimal digits.
std::string EntryFingerprint(std::string_view name, std::string_view definition,
                             std::span<const std::uint8_t> data);

/// What the export held of one entry: its key in the database then, and its fingerprint.
struct ExportedEntry {
    BIN::EntryKey Key;
    std::string Fingerprint;
};

/// One entry of the import file: the exported entry it stands for (its index), or none for a
/// new one.
struct ImportedEntry {
    std::optional<std::int32_t> index;
    std::string name;
    std::string definition;
    std::vector<std::uint8_t> data;
};

/// The user's changes as a patch (one whose conflicts with the database are found here, not
/// by ApplyPatches), the conflicts of entries changed on both sides, settled by `prefer`,
/// and the number of the user's changes that the database holds already.
struct ImportPlan {
    BIN::Patch Changes;
    std::vector<BIN::Conflict> Conflicts;
    std::size_t AlreadyApplied = 0;
};

ImportPlan PlanImport(const BIN::BINFile& defs, const std::vector<ExportedEntry>& exported,
                      const std::vector<ImportedEntry>& imported, BIN::Preference prefer);

} // namespace Morvane::Tool
