#pragma once

#include <Morvane/BIN/Export.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Morvane::BIN {

class BINFile;

/// Identifies an entry of the database that a patch was made against: its name, its
/// definition, and which of the entries with that name and definition it is, counted in
/// list order from 0 (names repeat, the empty name most of all).
struct MORVANE_BIN_API EntryKey {
    std::string Name;
    std::string Definition;
    std::uint32_t Occurrence = 0;

    friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

/// Bytes of a record replaced: the `Before` bytes at `Offset` of the entry's data as the
/// patch expects them, and the `After` bytes that take their place (of any length, so an
/// empty `Before` inserts and an empty `After` deletes).
struct MORVANE_BIN_API ByteChange {
    std::uint32_t Offset = 0;
    std::vector<std::uint8_t> Before;
    std::vector<std::uint8_t> After;

    friend bool operator==(const ByteChange&, const ByteChange&) = default;
};

/// Where an added or moved entry goes: right after an entry of the base (after the entries
/// that other patches, or earlier items of the same patch, put there), or with none at the
/// start of the list.
struct MORVANE_BIN_API Placement {
    std::optional<EntryKey> After;

    friend bool operator==(const Placement&, const Placement&) = default;
};

/// A change to one entry of the base: any of a new name, a new definition, a new place in
/// the list and byte changes of its data (in ascending order, none overlapping another).
/// `NewOccurrence` says which of the entries with its (new) name and definition the entry is
/// in the changed database, where that is not Entry.Occurrence.
struct MORVANE_BIN_API EntryChange {
    EntryKey Entry;
    std::optional<std::string> Name;
    std::optional<std::string> Definition;
    std::optional<Placement> Move;
    std::vector<ByteChange> Data;
    std::optional<std::uint32_t> NewOccurrence = std::nullopt;

    friend bool operator==(const EntryChange&, const EntryChange&) = default;
};

/// A new entry. `Occurrence` says which of the entries with its name and definition it is
/// once added: an addition whose entry is there already, with its data, is applied already.
struct MORVANE_BIN_API EntryAddition {
    std::string Name;
    std::string Definition;
    std::vector<std::uint8_t> Data;
    Placement Place;
    std::uint32_t Occurrence = 0;

    friend bool operator==(const EntryAddition&, const EntryAddition&) = default;
};

/// An entry of the base taken out, with the length and CRC-32 of the data that the patch
/// saw in it: an entry whose data changed since is not removed unseen. `Data` (those bytes)
/// and `Place` (where the entry stood: after an entry of the changed database, named by its
/// key there) let the removal be taken back (Reversed); patches of the first version of the
/// file form hold neither.
struct MORVANE_BIN_API EntryRemoval {
    EntryKey Entry;
    std::uint32_t Length = 0;
    std::uint32_t Crc32 = 0;
    std::optional<std::vector<std::uint8_t>> Data = std::nullopt;
    std::optional<Placement> Place = std::nullopt;

    friend bool operator==(const EntryRemoval&, const EntryRemoval&) = default;
};

using PatchItem = std::variant<EntryChange, EntryAddition, EntryRemoval>;

/// What a mod changes in the definitions database, against the database it was made from:
/// a list of items, each about one entry identified by name and definition, never by
/// index. Several patches made against the same database apply together (ApplyPatches);
/// a patch made on one platform applies to the other where the names match.
///
/// The file form is JSON (bytes as base64), with "format" FormatName and "version"
/// FormatVersion, read and written by the tool's patch file library.
class MORVANE_BIN_API Patch {
public:
    static constexpr std::string_view FormatName = "morvane-definitions-patch";
    static constexpr int FormatVersion = 2;

    /// The items, in the changed database's order: items placed after the same entry are
    /// placed in this order.
    std::vector<PatchItem> Items;
    /// "pc" or "xbox": the platform of the database it was made from (for information).
    std::string Platform = "pc";

    /// The patch that turns `base` into `changed`. Entries are matched by name, definition
    /// and occurrence; of the rest, one with the definition and data of an entry of the base
    /// under another name counts as renamed, then one with the name of an entry of the base
    /// in another definition as moved there. Data changes are the byte ranges that differ;
    /// the entries that keep their order are the longest run of matched entries in the same
    /// order, and additions and the other matched entries are placed after the last of
    /// those before them. Applied to `base`, the patch gives a file that saves as `changed` does,
    /// byte for byte (the names table grown in the same order), except for what no patch records:
    /// the header's uninterpreted bytes and, on the Xbox, a name enumeration value that is not its
    /// name's hash on an entry that must be recreated (ApplyPatches).
    static Patch Diff(const BINFile& base, const BINFile& changed);

    /// The patch that takes this one back, made against the database as this one leaves it:
    /// changed bytes return to those before, a new name or definition to the old one, an
    /// addition is removed and a removal added again where the entry stood. A move is not
    /// taken back (a patch does not record where the entry was). Throws
    /// std::invalid_argument, naming the entry, for a removal that does not record the
    /// removed data.
    Patch Reversed() const;
};

/// A byte range of a record: `Length` bytes from `Offset` (0 for an insertion point).
struct MORVANE_BIN_API ByteRange {
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// Why patches could not all be applied as they stand.
enum class ConflictKind {
    /// Against the database: no entry has the patch's name, definition and occurrence.
    MissingEntry,
    /// Against the database: the record does not hold the bytes that a change expects.
    DataMismatch,
    /// Against the database: a removal of an entry whose data are not those the patch saw.
    RemovedEntryChanged,
    /// Patches change overlapping bytes of a record differently.
    DataOverlap,
    /// One patch removes an entry that another changes.
    RemoveAgainstChange,
    /// One patch renames an entry that another changes (or renames otherwise).
    RenameAgainstChange,
    /// One patch moves an entry to another definition that another changes.
    DefinitionAgainstChange,
    /// Patches put an entry in different places.
    PlacementAgainstPlacement,
    /// Patches add different entries of the same name.
    AddedTwice,
};

/// A short phrase for `kind` ("data overlap", "remove against change", ...).
MORVANE_BIN_API std::string_view ConflictKindName(ConflictKind kind);

/// The bytes that one side of a conflict holds over its range: the database's (no patch) or
/// what a patch puts there.
struct MORVANE_BIN_API ConflictSide {
    std::optional<std::size_t> Patch;
    std::vector<std::uint8_t> Bytes;

    friend bool operator==(const ConflictSide&, const ConflictSide&) = default;
};

/// One conflict: the entry (its key in the database; for AddedTwice the name and the
/// definition that the first patch gives it), the byte range where it is about bytes, and
/// the patches involved, as positions in the list given to ApplyPatches.
struct MORVANE_BIN_API Conflict {
    ConflictKind Kind = ConflictKind::MissingEntry;
    EntryKey Entry;
    std::optional<ByteRange> Range;
    std::vector<std::size_t> Patches;
    /// One sentence saying what clashes.
    std::string What;
    /// For a conflict about bytes: what the range held before (the patches' expected bytes;
    /// none where they do not agree), then each side's bytes over it, the database first
    /// when it is a side.
    std::optional<std::vector<std::uint8_t>> Before;
    std::vector<ConflictSide> Sides;
    /// Set when a preference settled it: the patches whose changes were applied and those
    /// whose changes were left out. A conflict with the database is settled for the patch
    /// (Kept) or for the database (Dropped).
    bool Settled = false;
    std::vector<std::size_t> Kept;
    std::vector<std::size_t> Dropped;
};

/// How ApplyPatches settles conflicts.
enum class Preference {
    None,  ///< it does not: any conflict leaves the database as it was
    First, ///< the database over the patches, an earlier patch over a later one
    Last,  ///< a patch over the database, a later patch over an earlier one
};

struct MORVANE_BIN_API ApplyOptions {
    Preference Prefer = Preference::None;
    /// Finds and settles the conflicts and counts the changes, changing nothing.
    bool DryRun = false;
};

struct MORVANE_BIN_API ApplyResult {
    /// Every conflict found, settled or not, in the order of the database's entries.
    std::vector<Conflict> Conflicts;
    /// Whether the database was changed: false after a dry run, or when a conflict is left.
    bool Applied = false;
    /// Entries whose name, definition or data changed; added; removed; moved in the list.
    std::size_t Changed = 0;
    std::size_t Added = 0;
    std::size_t Removed = 0;
    std::size_t Moved = 0;
    /// Items found already applied: bytes already as the item leaves them, an entry already
    /// renamed, added or removed. They change nothing and are no conflict.
    std::size_t AlreadyApplied = 0;

    /// Whether a conflict is left unsettled.
    bool HasUnsettled() const;
};

/// Applies `patches`, all made against the database as `defs` holds it now, in their order:
/// their items are matched to the entries, merged as a three-way merge does (changes to
/// different bytes of one record, or to different entries, go together; identical changes
/// count once) and checked against what the database holds. An item whose change the
/// database holds already (bytes as the item leaves them, an entry under the key that the
/// item gives it, an added entry there with its data, a removed one gone, a moved one where
/// it goes) is no conflict and changes nothing (ApplyResult::AlreadyApplied); where several
/// entries share a name and definition and the patch shifts which of them is which, such an
/// item can instead be made again or found in conflict. The database is changed only
/// when no conflict is left unsettled and every change can be saved; then every change is
/// made at once. Entries keep their objects, except those that follow an entry placed
/// before them in the list (an entry added or moved other than at the end): those are
/// replaced by copies, since entries are only ever appended.
///
/// Throws, changing nothing, std::invalid_argument for a name or definition without an
/// 8-bit form or with a zero character, and std::length_error naming the entry for a
/// record that no save can write.
MORVANE_BIN_API ApplyResult ApplyPatches(BINFile& defs, std::span<const Patch> patches,
                                         const ApplyOptions& options = {});

} // namespace Morvane::BIN
