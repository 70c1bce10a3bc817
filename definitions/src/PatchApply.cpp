// Applying patches: each item is matched to an entry of the database and checked against
// its data; the changes of all patches to one entry are then merged unit by unit (a
// removal, a new name, a new definition, a new place, each byte change), conflicts found
// between units of different patches, settled by preference when asked, and only then the
// database changed, all at once.

#include "AnsiName.h"
#include "PatchSupport.h"
#include "RecordSize.h"

#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/Patch.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Morvane::BIN {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default: a value outside the listed kinds leaves it and gets the plain word at the end.
std::string_view ConflictKindName(ConflictKind kind) {
    switch (kind) {
    case ConflictKind::MissingEntry:
        return "missing entry";
    case ConflictKind::DataMismatch:
        return "data mismatch";
    case ConflictKind::RemovedEntryChanged:
        return "removed entry changed";
    case ConflictKind::DataOverlap:
        return "data overlap";
    case ConflictKind::RemoveAgainstChange:
        return "remove against change";
    case ConflictKind::RenameAgainstChange:
        return "rename against change";
    case ConflictKind::DefinitionAgainstChange:
        return "definition against change";
    case ConflictKind::PlacementAgainstPlacement:
        return "placement against placement";
    case ConflictKind::AddedTwice:
        return "added twice";
    }
    return "conflict";
}

// An empty list gives false. Settled is set only under a preference, so with Preference::None a
// single conflict is enough to make ApplyPatches return before it changes the database.
bool ApplyResult::HasUnsettled() const {
    return std::any_of(Conflicts.begin(), Conflicts.end(),
                       [](const Conflict& conflict) { return !conflict.Settled; });
}

namespace {

using detail::DataOf;
using detail::EntryKeyIndex;

// Lies below every base entry position, so sorting placements by anchor puts those for the start
// of the file first.
constexpr std::int32_t AtStart = -1;

/// One thing that one patch does to one entry. Ordered by how much of the entry it
/// touches: a removal clashes with every other change, a new name or definition with every
/// change but the same one, a new place with another place, a byte change with the byte
/// changes that overlap it.
enum class UnitType { Remove, Rename, Redefine, Place, Bytes };

// Text and Bytes point into the patches' own items and are not owned here, so the patches must
// outlive the units. Which of the pointers and numbers are meaningful depends on Type.
struct Unit {
    UnitType Type;
    std::size_t Patch;
    const std::string* Text = nullptr; ///< Rename, Redefine: the new text
    std::int32_t Anchor = AtStart;     ///< Place: the base entry it goes after
    const ByteChange* Bytes = nullptr; ///< Bytes
    std::int32_t Cluster = -1;         ///< Bytes: the group of byte changes that overlap
    bool Accepted = true;
};

// A change covers the half-open range from Offset to Offset plus the length of Before; an empty
// Before is an insertion, which covers no byte. Two equal changes agree, so they do not clash.
bool BytesClash(const ByteChange& a, const ByteChange& b) {
    if (a == b)
        return false;
    // The ends are computed in 64 bits, so that an offset near the 32-bit limit plus a length does
    // not wrap to a small number and hide an overlap.
    const std::uint64_t aEnd = a.Offset + std::uint64_t{a.Before.size()};
    const std::uint64_t bEnd = b.Offset + std::uint64_t{b.Before.size()};
    // Two different insertions at one point clash because nothing tells which of the inserted
    // bytes should come first.
    if (a.Before.empty() && b.Before.empty())
        return a.Offset == b.Offset;
    // An insertion clashes only strictly inside a replaced range. Against a replacement of bytes 4
    // to 7, an insertion at 5 clashes, while one at 4 or at 8 touches just the edge and can be
    // applied beside it.
    if (a.Before.empty())
        return b.Offset < a.Offset && a.Offset < bEnd;
    if (b.Before.empty())
        return a.Offset < b.Offset && b.Offset < aEnd;
    // Ranges that merely touch do not clash: 4 to 8 and 8 to 10 pass, since 8 < 8 fails, while 4
    // to 8 and 7 to 9 share byte 7.
    return a.Offset < bEnd && b.Offset < aEnd;
}

/// Whether units of two different patches cannot both be applied.
bool Clash(const Unit& a, const Unit& b) {
    using T = UnitType;
    // Two removals agree with each other; a removal and a unit of another type cannot both hold.
    if (a.Type == T::Remove || b.Type == T::Remove)
        return a.Type != b.Type;
    // Units of different types clash here, even a new name against a new definition. For equal
    // types both Text pointers are set, and only different texts clash.
    if (a.Type == T::Rename || b.Type == T::Rename || a.Type == T::Redefine ||
        b.Type == T::Redefine)
        return a.Type != b.Type || *a.Text != *b.Text;
    // A new place leaves the record's bytes alone, so it gets along with byte changes and clashes
    // only with a place after another anchor.
    if (a.Type == T::Place || b.Type == T::Place)
        return a.Type == b.Type && a.Anchor != b.Anchor;
    // Needs the cluster numbers that Cluster assigns beforehand. Changes in different clusters
    // cannot overlap, so the number settles most comparisons without looking at the bytes.
    return a.Cluster == b.Cluster && BytesClash(*a.Bytes, *b.Bytes);
}

/// The entry that patches change, with every unit of every patch.
struct Touched {
    std::int32_t Entry;
    std::vector<Unit> Units;
    // Starts at a value that no patch index reaches, so the first patch to touch the entry is not
    // taken for a repeated one.
    std::size_t LastPatch = std::numeric_limits<std::size_t>::max();
    std::size_t LastItem = 0;
};

/// An addition of one patch.
struct Added {
    std::size_t Patch;
    const EntryAddition* Addition;
    std::int32_t Anchor;
    bool AtEnd = false; ///< its anchor is missing and the conflict was settled
    bool Accepted = true;
};

/// An entry added or moved, or one that stays in its place.
struct Placed {
    std::int32_t Anchor = AtStart; ///< the base entry it goes after
    std::int32_t Entry = -1;       ///< a base entry
    // Exactly one of Entry and Add is set; the other stays -1, and ApplyPatches tells moves from
    // additions by testing Add.
    std::int32_t Add = -1;         ///< or an addition, by its position in the additions
    std::size_t Patch = 0;         ///< the patch that moves the base entry
};

// Patches are counted from one and items from zero: the fourth item of the first patch reads
// "patch 1, changes[3]".
std::string Where(std::size_t patch, std::size_t item) {
    return "patch " + std::to_string(patch + 1) + ", changes[" + std::to_string(item) + "]";
}

// The length itself is not used; the call is made for its check. A refusal is thrown again with
// the patch and item in front, so that the user can find the bad text.
void RequireName(const std::string& text, const char* what, std::size_t patch, std::size_t item) {
    try {
        detail::StorableLength(text, what);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(Where(patch, item) + ": " + error.what());
    }
}

std::vector<std::uint8_t> Patched(std::span<const std::uint8_t> data,
                                  std::vector<const ByteChange*> changes);

class Merge {
public:
    // The size of m_TouchedAt comes from m_Index, which works because m_Index is declared before
    // it and is therefore built first.
    Merge(const BINFile& defs, std::span<const Patch> patches, Preference prefer)
        : m_Index(defs), m_Patches(patches), m_Prefer(prefer),
          m_TouchedAt(static_cast<std::size_t>(m_Index.Size()), -1) {}

    void Run() {
        for (const Patch& patch : m_Patches)
            m_Knowledge.push_back(KnowledgeOf(patch));
        for (std::size_t p = 0; p < m_Patches.size(); ++p)
            for (std::size_t i = 0; i < m_Patches[p].Items.size(); ++i)
                std::visit([&](const auto& item) { Resolve(p, i, item); }, m_Patches[p].Items[i]);
        for (Touched& touched : m_Touched)
            MergeEntry(touched);
        MergeAdditions();
        std::stable_sort(m_Conflicts.begin(), m_Conflicts.end(),
                         [](const Pending& a, const Pending& b) { return a.Order < b.Order; });
    }

    std::vector<Conflict> Conflicts() const {
        std::vector<Conflict> conflicts;
        for (const Pending& pending : m_Conflicts)
            conflicts.push_back(pending.Value);
        return conflicts;
    }

    const EntryKeyIndex& Index() const { return m_Index; }
    const std::vector<Touched>& TouchedEntries() const { return m_Touched; }
    /// The position of `entry` in TouchedEntries; -1 when no patch changes it.
    std::int32_t TouchedAt(std::int32_t entry) const {
        return m_TouchedAt[static_cast<std::size_t>(entry)];
    }
    /// What is placed after base entry Anchor (AtStart: at the start), in the order of the
    /// patches and their items.
    const std::vector<Placed>& PlacedAfter() const { return m_Placed; }
    const std::vector<Added>& Additions() const { return m_Added; }
    std::size_t AlreadyApplied() const { return m_AlreadyApplied; }

private:
    struct Pending {
        Conflict Value;
        // The base entry's position, then the byte offset in its record. Conflicts that have no
        // base entry use the entry count or more, and so sort after those that have one.
        std::pair<std::int64_t, std::uint64_t> Order;
    };

    // -----------------------------------------------------------------------------------
    // Matching items to entries, and checking them against the database

    void AddConflict(ConflictKind kind, std::int64_t order, EntryKey entry,
                     std::optional<ByteRange> range, std::vector<std::size_t> patches,
                     std::string what) {
        Conflict conflict;
        conflict.Kind = kind;
        conflict.Entry = std::move(entry);
        conflict.Range = range;
        conflict.Patches = std::move(patches);
        conflict.What = std::move(what);
        // A conflict about the whole entry counts as offset 0, so it does not sort behind the byte
        // conflicts of the same entry.
        const std::uint64_t offset = range ? range->Offset : 0;
        m_Conflicts.push_back({std::move(conflict), {order, offset}});
    }

    /// A conflict of patch `p` with the database, settled under a preference for the patch
    /// when `patchWins`, otherwise for the database.
    void AgainstDatabase(ConflictKind kind, std::int64_t order, EntryKey entry,
                         std::optional<ByteRange> range, std::size_t p, std::string what,
                         bool patchWins) {
        AddConflict(kind, order, std::move(entry), range, {p}, std::move(what));
        Conflict& conflict = m_Conflicts.back().Value;
        // Without a preference the conflict stays unsettled, and the patch is listed neither as
        // kept nor as dropped.
        if (m_Prefer == Preference::None)
            return;
        conflict.Settled = true;
        (patchWins ? conflict.Kept : conflict.Dropped).push_back(p);
    }

    /// The entry of the database that item `i` of patch `p` is about, with a conflict when
    /// there is none; -1 then.
    std::int32_t Find(const EntryKey& key, std::size_t p, const char* what) {
        // A missing entry leaves nothing to apply the item to, so either preference drops the
        // patch's item. The entry count serves as the order, which lists these conflicts after
        // those of existing entries.
        const std::int32_t entry = m_Index.Find(key);
        if (entry < 0)
            AgainstDatabase(ConflictKind::MissingEntry, m_Index.Size(), key, std::nullopt, p,
                            std::string("the database has no such entry ") + what, false);
        return entry;
    }

    // Gives the single record of `entry`, made at its first use. The reference lasts only until
    // another entry is touched, since m_Touched may then grow and move its elements.
    Touched& Touch(std::int32_t entry, std::size_t p, std::size_t i) {
        // A reference, so that storing the new position below also records it for later patches
        // that touch the same entry.
        std::int32_t& at = m_TouchedAt[static_cast<std::size_t>(entry)];
        if (at < 0) {
            at = static_cast<std::int32_t>(m_Touched.size());
            m_Touched.push_back({entry, {}});
        }
        Touched& touched = m_Touched[static_cast<std::size_t>(at)];
        // One patch may speak of an entry in one item only; two could contradict each other with
        // no other patch to settle against. Comparing with the last patch is enough because
        // patches are resolved one after another.
        if (touched.LastPatch == p)
            throw std::invalid_argument(Where(p, i) + " and changes[" +
                                        std::to_string(touched.LastItem) +
                                        "] are both about entry '" + m_Index.Entry(entry).Name() +
                                        "' of " + m_Index.Entry(entry).Definition());
        touched.LastPatch = p;
        touched.LastItem = i;
        return touched;
    }

    /// The base entry that `place` names; AtStart for the start; none when it is missing
    /// (with a conflict, which a preference settles by placing an addition at the end and
    /// leaving a moved entry in its place).
    std::optional<std::int32_t> Anchor(const Placement& place, std::size_t p, bool addition,
                                       std::int64_t order) {
        if (!place.After)
            return AtStart;
        std::int32_t anchor = m_Index.Find(*place.After);
        if (anchor < 0) // renamed by the same patch, applied already
            if (const auto it = m_Knowledge[p].Renamed.find(Encoded(*place.After));
                it != m_Knowledge[p].Renamed.end())
                anchor = m_Index.Find(it->second);
        if (anchor >= 0)
            return anchor;
        AgainstDatabase(ConflictKind::MissingEntry, order, *place.After, std::nullopt, p,
                        addition ? "the database has no such entry to place an added entry "
                                   "after (a preference places it at the end)"
                                 : "the database has no such entry to place a moved entry "
                                   "after (a preference leaves it in its place)",
                        addition);
        return std::nullopt;
    }

    void Resolve(std::size_t p, std::size_t i, const EntryChange& change) {
        if (change.Name)
            RequireName(*change.Name, "newName", p, i);
        if (change.Definition)
            RequireName(*change.Definition, "newDefinition", p, i);
        for (std::size_t k = 1; k < change.Data.size(); ++k) {
            const ByteChange& last = change.Data[k - 1];
            const ByteChange& next = change.Data[k];
            if (next.Offset < last.Offset + std::uint64_t{last.Before.size()} ||
                (next.Offset == last.Offset && last.Before.empty()))
                throw std::invalid_argument(Where(p, i) +
                                            ": byte changes overlap or are out of order");
        }
        std::int32_t entry = m_Index.Find(change.Entry);
        if (entry < 0) {
            if (const std::int32_t made = FoundApplied(change); made >= 0) {
                ResolveMadeChange(p, i, change, made);
                return;
            }
            entry = Find(change.Entry, p, "to change");
        }
        if (entry < 0)
            return;
        const BINEntry& base = m_Index.Entry(entry);
        Touched& touched = Touch(entry, p, i);
        const bool prefer = m_Prefer != Preference::None;
        bool pending = false;
        bool applied = false;
        if (change.Name && *change.Name != base.Name()) {
            touched.Units.push_back({UnitType::Rename, p, &*change.Name});
            pending = true;
        }
        if (change.Definition && *change.Definition != base.Definition()) {
            touched.Units.push_back({UnitType::Redefine, p, &*change.Definition});
            pending = true;
        }
        if (change.Move) {
            bool made = false;
            if (const auto anchor = MoveTarget(*change.Move, p, entry, made)) {
                AddPlace(touched, p, entry, *anchor);
                pending = true;
            }
            applied = applied || made;
        }
        const auto data = DataOf(base);
        // Offsets in the record as it is: a change already made moved those after it.
        std::int64_t shift = 0;
        for (const ByteChange& original : change.Data) {
            const ByteChange* bytes = &original;
            if (shift != 0) {
                m_Shifted.push_back(original);
                m_Shifted.back().Offset = static_cast<std::uint32_t>(original.Offset + shift);
                bytes = &m_Shifted.back();
            }
            switch (StateOf(*bytes, data)) {
            case BytesState::Made:
                shift += static_cast<std::int64_t>(bytes->After.size()) -
                         static_cast<std::int64_t>(bytes->Before.size());
                applied = true;
                continue;
            case BytesState::Pending:
                break;
            case BytesState::Foreign: {
                const std::uint64_t end = bytes->Offset + std::uint64_t{bytes->Before.size()};
                const bool inside = end <= data.size();
                const std::string what =
                    inside ? "the record does not hold the bytes that the change expects"
                           : "the change passes the end of the record (" +
                                 std::to_string(data.size()) + " bytes)";
                AgainstDatabase(
                    ConflictKind::DataMismatch, entry, change.Entry,
                    ByteRange{bytes->Offset, static_cast<std::uint32_t>(bytes->Before.size())}, p,
                    what, inside && m_Prefer == Preference::Last);
                Conflict& conflict = m_Conflicts.back().Value;
                conflict.Before = bytes->Before;
                conflict.Sides = {{std::nullopt, Slice(data, bytes->Offset, bytes->Before.size())},
                                  {p, bytes->After}};
                if (prefer && !(inside && m_Prefer == Preference::Last))
                    continue;
                break;
            }
            }
            touched.Units.push_back({UnitType::Bytes, p});
            touched.Units.back().Bytes = bytes;
            pending = true;
        }
        if (applied && !pending)
            ++m_AlreadyApplied;
    }

    /// Where the move of `entry` by patch `p` puts it, as a Place unit's anchor; none when
    /// there is nothing to place: the entry stands there already (`made` is set), or the
    /// anchor is missing and a preference leaves the entry in its place.
    std::optional<std::int32_t> MoveTarget(const Placement& move, std::size_t p, std::int32_t entry,
                                           bool& made) {
        const auto anchor = Anchor(move, p, false, entry);
        if (anchor && InPlace(p, *anchor, entry)) {
            made = true;
            return std::nullopt;
        }
        if (anchor || m_Prefer == Preference::None)
            return anchor.value_or(AtStart);
        return std::nullopt;
    }

    void AddPlace(Touched& touched, std::size_t p, std::int32_t entry, std::int32_t anchor) {
        touched.Units.push_back({UnitType::Place, p});
        touched.Units.back().Anchor = anchor;
        m_Placed.push_back({anchor, entry, -1, p});
    }

    /// The entry under the key that `change` gives, when that is not the key it names and
    /// the entry holds the bytes that the change leaves: its name, definition and bytes
    /// were changed already. -1 when there is none.
    std::int32_t FoundApplied(const EntryChange& change) const {
        const EntryKey key = detail::KeyAfter(change);
        if (key == change.Entry)
            return -1;
        const std::int32_t entry = m_Index.Find(key);
        if (entry < 0)
            return -1;
        const auto data = DataOf(m_Index.Entry(entry));
        std::int64_t shift = 0;
        for (const ByteChange& bytes : change.Data) {
            ByteChange at = bytes;
            at.Offset = static_cast<std::uint32_t>(bytes.Offset + shift);
            if (StateOf(at, data) != BytesState::Made)
                return -1;
            shift += static_cast<std::int64_t>(bytes.After.size()) -
                     static_cast<std::int64_t>(bytes.Before.size());
        }
        return entry;
    }

    /// A change whose name, definition and bytes `entry` holds already. Its move still
    /// counts: the entry is checked against where the move puts it (which also marks it
    /// placed there, so that the entries the patch places after it are found in place too),
    /// and moved there when it stands elsewhere.
    void ResolveMadeChange(std::size_t p, std::size_t i, const EntryChange& change,
                           std::int32_t entry) {
        if (change.Move) {
            bool made = false;
            if (const auto anchor = MoveTarget(*change.Move, p, entry, made)) {
                AddPlace(Touch(entry, p, i), p, entry, *anchor);
                return;
            }
            if (!made)
                return;
        }
        ++m_AlreadyApplied;
    }

    void Resolve(std::size_t p, std::size_t i, const EntryRemoval& removal) {
        const std::int32_t entry = m_Index.Find(removal.Entry);
        if (entry < 0) { // removed already
            ++m_AlreadyApplied;
            return;
        }
        Touched& touched = Touch(entry, p, i);
        const auto data = DataOf(m_Index.Entry(entry));
        if (data.size() != removal.Length || detail::Crc32(data) != removal.Crc32) {
            AgainstDatabase(ConflictKind::RemovedEntryChanged, entry, removal.Entry, std::nullopt,
                            p, "the entry's data are not those the patch removes",
                            m_Prefer == Preference::Last);
            Conflict& conflict = m_Conflicts.back().Value;
            if (removal.Data)
                conflict.Before = *removal.Data;
            conflict.Sides = {{std::nullopt, {data.begin(), data.end()}}, {p, {}}};
            if (m_Prefer == Preference::First)
                return;
        }
        touched.Units.push_back({UnitType::Remove, p});
    }

    void Resolve(std::size_t p, std::size_t i, const EntryAddition& addition) {
        RequireName(addition.Name, "name", p, i);
        RequireName(addition.Definition, "definition", p, i);
        Added added{p, &addition, AtStart};
        const auto anchor = Anchor(addition.Place, p, true, m_Index.Size());
        const std::int32_t made = AddedAlready(p, addition);
        if (anchor)
            InPlace(p, *anchor, made);
        if (made >= 0) {
            if (!anchor) // the missing anchor is no conflict either
                m_Conflicts.pop_back();
            ++m_AlreadyApplied;
            return;
        }
        if (anchor) {
            added.Anchor = *anchor;
            m_Placed.push_back({*anchor, -1, static_cast<std::int32_t>(m_Added.size())});
        } else {
            added.AtEnd = true;
        }
        m_Added.push_back(added);
    }

    // -----------------------------------------------------------------------------------
    // Telling changes made already from changes to make

    /// What a patch does to keys of the database it was made against: those that it removes
    /// and those that it renames.
    struct Knowledge {
        std::unordered_set<std::string> Removed;
        std::unordered_map<std::string, EntryKey> Renamed;
    };

    static std::string Encoded(std::string_view name, std::string_view definition) {
        std::string text(name);
        text += '\0';
        text += definition;
        return text;
    }
    static std::string Encoded(const EntryKey& key) {
        return Encoded(key.Name, key.Definition) + '\0' + std::to_string(key.Occurrence);
    }

    static Knowledge KnowledgeOf(const Patch& patch) {
        Knowledge knowledge;
        for (const PatchItem& item : patch.Items) {
            if (const auto* change = std::get_if<EntryChange>(&item)) {
                if (EntryKey after = detail::KeyAfter(*change); !(after == change->Entry))
                    knowledge.Renamed.emplace(Encoded(change->Entry), std::move(after));
            } else if (const auto* removal = std::get_if<EntryRemoval>(&item)) {
                knowledge.Removed.insert(Encoded(removal->Entry));
            }
        }
        return knowledge;
    }

    /// A byte change against a record: its expected bytes are there (Pending), the bytes it
    /// leaves are (Made), or neither (Foreign). Where both are there, as for an insertion, the
    /// longer match tells; bytes that a change deletes to the end count as made at the end.
    enum class BytesState { Pending, Made, Foreign };

    static bool Holds(std::span<const std::uint8_t> data, std::uint64_t offset,
                      const std::vector<std::uint8_t>& bytes) {
        return offset + bytes.size() <= data.size() &&
               std::equal(bytes.begin(), bytes.end(), data.begin() + offset);
    }

    static BytesState StateOf(const ByteChange& change, std::span<const std::uint8_t> data) {
        const bool before = Holds(data, change.Offset, change.Before);
        const bool after = change.After.empty() ? change.Offset == data.size() && !before
                                                : Holds(data, change.Offset, change.After);
        if (before && after)
            return change.After.size() > change.Before.size() ? BytesState::Made
                                                              : BytesState::Pending;
        return before ? BytesState::Pending : after ? BytesState::Made : BytesState::Foreign;
    }

    /// Up to `length` bytes of `data` from `offset`.
    static std::vector<std::uint8_t> Slice(std::span<const std::uint8_t> data, std::uint64_t offset,
                                           std::uint64_t length) {
        if (offset >= data.size())
            return {};
        const auto end = std::min<std::uint64_t>(data.size(), offset + length);
        return {data.begin() + offset, data.begin() + end};
    }

    /// Whether `entry`, which patch `p` places next after `anchor`, stands there already:
    /// right after the anchor, or after the entry of the last item that the patch placed
    /// there, which stood in its place too. Entry -1 is an addition still to be made.
    bool InPlace(std::size_t p, std::int32_t anchor, std::int32_t entry) {
        constexpr std::int32_t Unknown = -2;
        std::int32_t& last = m_LastPlaced.try_emplace({p, anchor}, anchor).first->second;
        const bool in = entry >= 0 && last != Unknown && entry == last + 1;
        last = in ? entry : Unknown;
        return in;
    }

    static bool SameEntry(const BINEntry& entry, const EntryAddition& addition) {
        const auto data = DataOf(entry);
        return entry.Name() == addition.Name && entry.Definition() == addition.Definition &&
               std::equal(data.begin(), data.end(), addition.Data.begin(), addition.Data.end());
    }

    /// The entry that makes `addition` of patch `p` one that is in the database already:
    /// the entry of its name, definition and occurrence, holding its data (and one that the
    /// patch does not remove); -1 when there is none.
    std::int32_t AddedAlready(std::size_t p, const EntryAddition& addition) const {
        const EntryKey key{addition.Name, addition.Definition, addition.Occurrence};
        const std::int32_t entry = m_Index.Find(key);
        return entry >= 0 && SameEntry(m_Index.Entry(entry), addition) &&
                       !m_Knowledge[p].Removed.contains(Encoded(key))
                   ? entry
                   : -1;
    }

    // -----------------------------------------------------------------------------------
    // Merging the units of one entry

    /// Groups the byte changes of `touched` that overlap, by a sweep in offset order.
    static void Cluster(Touched& touched) {
        // The pointers go into touched.Units, which must not grow while the clusters are numbered.
        std::vector<Unit*> bytes;
        for (Unit& unit : touched.Units)
            if (unit.Type == UnitType::Bytes)
                bytes.push_back(&unit);
        // At equal offsets an insertion sorts before a replacement, so it does not fall inside the
        // replacement's range and gets a cluster of its own.
        std::sort(bytes.begin(), bytes.end(), [](const Unit* a, const Unit* b) {
            return std::pair(a->Bytes->Offset, a->Bytes->Before.size()) <
                   std::pair(b->Bytes->Offset, b->Bytes->Before.size());
        });
        std::int32_t cluster = -1;
        std::uint64_t end = 0;
        bool insertion = false; // the cluster holds an insertion at `point`
        std::uint32_t point = 0;
        for (Unit* unit : bytes) {
            const ByteChange& change = *unit->Bytes;
            // For ranges 4 to 8, 6 to 10 and 10 to 12, the second joins because 6 < 8 and moves
            // the end to 10; the third opens a new cluster, since 10 < 10 fails. Insertions at one
            // point do not move the end, so they are matched by `point` instead.
            const bool joins =
                cluster >= 0 && (change.Offset < end ||
                                 (change.Before.empty() && insertion && point == change.Offset));
            if (!joins) {
                ++cluster;
                end = change.Offset;
                insertion = false;
            }
            unit->Cluster = cluster;
            // The maximum keeps the end of a long change when a shorter one lies within it.
            end = std::max<std::uint64_t>(end, change.Offset + std::uint64_t{change.Before.size()});
            if (change.Before.empty()) {
                insertion = true;
                point = change.Offset;
            }
        }
    }

    /// The patches in the order in which a preference takes them.
    bool Before(std::size_t a, std::size_t b) const {
        return m_Prefer == Preference::Last ? a > b : a < b;
    }

    void MergeEntry(Touched& touched) {
        Cluster(touched);
        auto& units = touched.Units;
        // Pairs of clashing units: entry-wide ones (a removal, name, definition or place
        // involved) and byte ones, grouped by cluster.
        ConflictKind entryKind = ConflictKind::PlacementAgainstPlacement;
        bool entryConflict = false;
        bool sameType = true;
        std::vector<std::size_t> entryUnits;
        std::map<std::int32_t, std::vector<std::size_t>> clusterUnits;
        const auto rank = [](UnitType type) {
            switch (type) {
            case UnitType::Remove:
                return ConflictKind::RemoveAgainstChange;
            case UnitType::Rename:
                return ConflictKind::RenameAgainstChange;
            case UnitType::Redefine:
                return ConflictKind::DefinitionAgainstChange;
            default:
                return ConflictKind::PlacementAgainstPlacement;
            }
        };
        const auto severity = [](ConflictKind kind) {
            switch (kind) {
            case ConflictKind::RemoveAgainstChange:
                return 3;
            case ConflictKind::RenameAgainstChange:
                return 2;
            case ConflictKind::DefinitionAgainstChange:
                return 1;
            default:
                return 0;
            }
        };
        const auto note = [](std::vector<std::size_t>& list, std::size_t value) {
            if (std::find(list.begin(), list.end(), value) == list.end())
                list.push_back(value);
        };
        std::vector<std::size_t> entrywide;
        for (std::size_t k = 0; k < units.size(); ++k)
            if (units[k].Type != UnitType::Bytes)
                entrywide.push_back(k);
        for (const std::size_t a : entrywide)
            for (std::size_t b = 0; b < units.size(); ++b) {
                if (units[a].Patch == units[b].Patch || !Clash(units[a], units[b]))
                    continue;
                if (units[b].Type != UnitType::Bytes && b < a)
                    continue; // that pair was seen from b
                const UnitType top = std::min(units[a].Type, units[b].Type);
                const ConflictKind kind = rank(top);
                if (!entryConflict || severity(kind) > severity(entryKind))
                    entryKind = kind;
                sameType = sameType && units[a].Type == units[b].Type;
                entryConflict = true;
                note(entryUnits, a);
                note(entryUnits, b);
            }
        std::map<std::int32_t, std::vector<std::size_t>> byCluster;
        for (std::size_t k = 0; k < units.size(); ++k)
            if (units[k].Type == UnitType::Bytes)
                byCluster[units[k].Cluster].push_back(k);
        for (const auto& [cluster, members] : byCluster) {
            std::vector<std::size_t> clashing;
            for (std::size_t x = 0; x < members.size(); ++x)
                for (std::size_t y = x + 1; y < members.size(); ++y)
                    if (units[members[x]].Patch != units[members[y]].Patch &&
                        Clash(units[members[x]], units[members[y]])) {
                        note(clashing, members[x]);
                        note(clashing, members[y]);
                    }
            if (!clashing.empty())
                clusterUnits[cluster] = members;
        }
        if (!entryConflict && clusterUnits.empty())
            return;

        // Settle: take the units in the preferred order of their patches, each unless it
        // clashes with one taken before.
        if (m_Prefer != Preference::None) {
            std::vector<std::size_t> order(units.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return Before(units[a].Patch, units[b].Patch);
            });
            std::vector<std::size_t> taken;
            for (const std::size_t k : order) {
                Unit& unit = units[k];
                unit.Accepted = std::none_of(taken.begin(), taken.end(), [&](std::size_t t) {
                    return units[t].Patch != unit.Patch && Clash(units[t], unit);
                });
                if (unit.Accepted)
                    taken.push_back(k);
            }
        }

        const EntryKey key = m_Index.KeyOf(touched.Entry);
        if (entryConflict) {
            std::string what;
            switch (entryKind) {
            case ConflictKind::RemoveAgainstChange:
                what = "one patch removes the entry, another changes it";
                break;
            case ConflictKind::RenameAgainstChange:
                what = sameType ? "patches give the entry different names"
                                : "one patch renames the entry, another changes it";
                break;
            case ConflictKind::DefinitionAgainstChange:
                what = sameType ? "patches move the entry to different definitions"
                                : "one patch moves the entry to another definition, another "
                                  "changes it";
                break;
            default:
                what = "patches put the entry in different places";
                break;
            }
            AddFromUnits(entryKind, touched.Entry, key, std::nullopt, units, entryUnits,
                         std::move(what));
        }
        for (const auto& [cluster, members] : clusterUnits) {
            std::uint64_t start = std::numeric_limits<std::uint64_t>::max(), end = 0;
            for (const std::size_t k : members) {
                const ByteChange& bytes = *units[k].Bytes;
                start = std::min<std::uint64_t>(start, bytes.Offset);
                end = std::max<std::uint64_t>(end, bytes.Offset + bytes.Before.size());
            }
            AddFromUnits(ConflictKind::DataOverlap, touched.Entry, key,
                         ByteRange{static_cast<std::uint32_t>(start),
                                   static_cast<std::uint32_t>(end - start)},
                         units, members, "patches change overlapping bytes differently");
            // The bytes of the range, and what each patch makes of them.
            Conflict& conflict = m_Conflicts.back().Value;
            const auto range = Slice(DataOf(m_Index.Entry(touched.Entry)), start, end - start);
            conflict.Before = range;
            for (const std::size_t p : conflict.Patches) {
                std::vector<ByteChange> local;
                for (const std::size_t k : members)
                    if (units[k].Patch == p) {
                        local.push_back(*units[k].Bytes);
                        local.back().Offset -= static_cast<std::uint32_t>(start);
                    }
                std::vector<const ByteChange*> changes;
                for (const ByteChange& change : local)
                    changes.push_back(&change);
                conflict.Sides.push_back({p, Patched(range, std::move(changes))});
            }
        }
    }

    // Reads the Accepted flags, so units must be settled before it is called.
    void AddFromUnits(ConflictKind kind, std::int64_t order, const EntryKey& key,
                      std::optional<ByteRange> range, const std::vector<Unit>& units,
                      const std::vector<std::size_t>& members, std::string what) {
        std::vector<std::size_t> patches;
        for (const std::size_t k : members)
            patches.push_back(units[k].Patch);
        std::sort(patches.begin(), patches.end());
        patches.erase(std::unique(patches.begin(), patches.end()), patches.end());
        AddConflict(kind, order, key, range, patches, std::move(what));
        if (m_Prefer == Preference::None)
            return;
        Conflict& conflict = m_Conflicts.back().Value;
        conflict.Settled = true;
        // One patch may be listed both as kept and as dropped, when one of its units was taken and
        // another lost.
        for (const std::size_t p : patches) {
            bool kept = false, dropped = false;
            for (const std::size_t k : members)
                if (units[k].Patch == p)
                    (units[k].Accepted ? kept : dropped) = true;
            if (kept)
                conflict.Kept.push_back(p);
            if (dropped)
                conflict.Dropped.push_back(p);
        }
    }

    // -----------------------------------------------------------------------------------
    // Additions of the same name by different patches

    void MergeAdditions() {
        // The keys view names in the patches, and the pointers go into m_Added, which no longer
        // grows at this stage.
        std::unordered_map<std::string_view, std::vector<Added*>> byName;
        // Keeps the names in the order they were first added, because the map's own order is
        // unspecified and would make the order of the conflicts vary.
        std::vector<std::string_view> names;
        for (Added& added : m_Added) {
            auto& list = byName[added.Addition->Name];
            if (list.empty())
                names.push_back(added.Addition->Name);
            list.push_back(&added);
        }
        for (std::size_t n = 0; n < names.size(); ++n) {
            const std::string_view name = names[n];
            const auto& list = byName[name];
            // Additions are listed by ascending patch, so equal ends mean that a single patch
            // added them. Repeated names within one patch are thus all kept.
            if (list.front()->Patch == list.back()->Patch)
                continue;
            // Each patch's additions of the name, compared as a whole.
            std::vector<std::size_t> patches;
            for (const Added* added : list)
                if (patches.empty() || patches.back() != added->Patch)
                    patches.push_back(added->Patch);
            std::sort(patches.begin(), patches.end());
            patches.erase(std::unique(patches.begin(), patches.end()), patches.end());
            const auto of = [&](std::size_t p) {
                std::vector<const EntryAddition*> additions;
                for (const Added* added : list)
                    if (added->Patch == p)
                        additions.push_back(added->Addition);
                return additions;
            };
            // Compares the number of additions, their order, definitions and data. The place is
            // left out, so additions that differ only in where they go count as identical.
            const auto same = [&](std::size_t a, std::size_t b) {
                const auto x = of(a), y = of(b);
                return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                                  [](const EntryAddition* l, const EntryAddition* r) {
                                      return l->Definition == r->Definition && l->Data == r->Data;
                                  });
            };
            const bool identical = std::all_of(patches.begin(), patches.end(),
                                               [&](std::size_t p) { return same(p, patches[0]); });
            std::size_t winner = patches.front();
            if (!identical) {
                // The order starts one past the entry count, which puts these after the conflicts
                // about missing entries, in the order of the names.
                AddConflict(ConflictKind::AddedTwice,
                            std::int64_t{m_Index.Size()} + 1 + static_cast<std::int64_t>(n),
                            {std::string(name), list.front()->Addition->Definition, 0},
                            std::nullopt, patches, "patches add different entries of this name");
                if (m_Prefer == Preference::None)
                    continue;
                winner = m_Prefer == Preference::Last ? patches.back() : patches.front();
                Conflict& conflict = m_Conflicts.back().Value;
                conflict.Settled = true;
                // A patch that adds the same as the winner is listed as kept, although its own
                // copies are not used below.
                for (const std::size_t p : patches)
                    (same(p, winner) ? conflict.Kept : conflict.Dropped).push_back(p);
            }
            // Identical additions count once: the winner's stay.
            for (Added* added : list)
                if (added->Patch != winner)
                    added->Accepted = false;
        }
    }

    EntryKeyIndex m_Index;
    std::span<const Patch> m_Patches;
    std::vector<Knowledge> m_Knowledge;
    std::deque<ByteChange> m_Shifted; ///< byte changes at their offsets in the record as it is
    /// Per patch and anchor: the entry of the last item placed there (InPlace).
    std::map<std::pair<std::size_t, std::int32_t>, std::int32_t> m_LastPlaced;
    std::size_t m_AlreadyApplied = 0;
    Preference m_Prefer;
    std::vector<std::int32_t> m_TouchedAt;
    std::vector<Touched> m_Touched;
    std::vector<Added> m_Added;
    std::vector<Placed> m_Placed;
    std::vector<Pending> m_Conflicts;
};

/// What becomes of one base entry that patches change.
struct Outcome {
    bool Removed = false;
    bool Moved = false;
    std::size_t MovedBy = 0; ///< the first patch whose move was taken
    // An empty value here, or in the two below, means that this part of the entry stays as it is.
    std::optional<std::string> Name;
    std::optional<std::string> Definition;
    std::optional<std::vector<std::uint8_t>> Data;
};

// Copies the record piece by piece, replacing each Before by its After. With ABCDEF, replacing BC
// at 1 by X and inserting Y at 4: A is copied, X added, D copied, Y added, then EF, which gives
// AXDYEF. The changes must lie inside `data` and must not clash.
std::vector<std::uint8_t> Patched(std::span<const std::uint8_t> data,
                                  std::vector<const ByteChange*> changes) {
    // Ascending offsets let a single pass do the work, since `at` only moves forward. An insertion
    // precedes a replacement at the same offset, so its bytes come out before the replaced ones.
    std::sort(changes.begin(), changes.end(), [](const ByteChange* a, const ByteChange* b) {
        return std::pair(a->Offset, a->Before.size()) < std::pair(b->Offset, b->Before.size());
    });
    // Identical changes of several patches count once (taken changes never clash, so any
    // two of one offset and length are identical).
    changes.erase(std::unique(changes.begin(), changes.end(),
                              [](const ByteChange* a, const ByteChange* b) { return *a == *b; }),
                  changes.end());
    std::vector<std::uint8_t> result;
    result.reserve(data.size());
    std::size_t at = 0;
    for (const ByteChange* change : changes) {
        result.insert(result.end(), data.begin() + at, data.begin() + change->Offset);
        result.insert(result.end(), change->After.begin(), change->After.end());
        // Offsets refer to the record before patching, so the step is the length of Before, not of
        // After.
        at = change->Offset + change->Before.size();
    }
    result.insert(result.end(), data.begin() + at, data.end());
    return result;
}

} // namespace

ApplyResult ApplyPatches(BINFile& defs, std::span<const Patch> patches,
                         const ApplyOptions& options) {
    Merge merge(defs, patches, options.Prefer);
    merge.Run();
    ApplyResult result;
    result.Conflicts = merge.Conflicts();
    result.AlreadyApplied = merge.AlreadyApplied();
    if (result.HasUnsettled())
        return result;

    const EntryKeyIndex& index = merge.Index();
    const std::size_t count = static_cast<std::size_t>(index.Size());
    const auto& touchedEntries = merge.TouchedEntries();
    std::vector<Outcome> outcomes(touchedEntries.size());
    // Per base entry: kept in its place, moved or removed.
    enum Fate : std::uint8_t { Stays, Moves, Goes };
    std::vector<Fate> fates(count, Stays);
    for (std::size_t t = 0; t < touchedEntries.size(); ++t) {
        const Touched& touched = touchedEntries[t];
        Outcome& outcome = outcomes[t];
        const BINEntry& entry = index.Entry(touched.Entry);
        std::vector<const ByteChange*> bytes;
        for (const Unit& unit : touched.Units) {
            if (!unit.Accepted)
                continue;
            switch (unit.Type) {
            case UnitType::Remove:
                outcome.Removed = true;
                break;
            case UnitType::Rename:
                outcome.Name = *unit.Text;
                break;
            case UnitType::Redefine:
                outcome.Definition = *unit.Text;
                break;
            case UnitType::Place:
                if (!outcome.Moved)
                    outcome.MovedBy = unit.Patch;
                outcome.Moved = true;
                break;
            case UnitType::Bytes:
                bytes.push_back(unit.Bytes);
                break;
            }
        }
        if (!bytes.empty()) {
            auto data = Patched(DataOf(entry), std::move(bytes));
            if (!std::equal(data.begin(), data.end(), DataOf(entry).begin(), DataOf(entry).end()))
                outcome.Data = std::move(data);
        }
        const auto at = static_cast<std::size_t>(touched.Entry);
        if (outcome.Removed) {
            fates[at] = Goes;
            ++result.Removed;
            continue;
        }
        if (outcome.Moved) {
            fates[at] = Moves;
            ++result.Moved;
        }
        if (outcome.Name || outcome.Definition || outcome.Data)
            ++result.Changed;
        const std::string& name = outcome.Name ? *outcome.Name : entry.Name();
        const std::size_t dataLength =
            outcome.Data ? outcome.Data->size() : static_cast<std::size_t>(entry.Length());
        detail::RequireWritableRecord(
            detail::RecordSize(defs.IsXBox(), detail::StorableLength(name, "name"), dataLength),
            "ApplyPatches", touched.Entry, name, &defs);
    }
    const auto& additions = merge.Additions();
    for (const Added& added : additions) {
        if (!added.Accepted)
            continue;
        ++result.Added;
        const EntryAddition& addition = *added.Addition;
        detail::RequireWritableRecord(
            detail::RecordSize(defs.IsXBox(), detail::StorableLength(addition.Name, "name"),
                               addition.Data.size()),
            "ApplyPatches", -1, addition.Name, &defs, true);
    }
    if (options.DryRun)
        return result;

    // The final order: each base entry that stays in its place, followed by what is placed
    // after it (stable: in the order of the patches and their items). A moved entry goes
    // where the first patch whose move was taken puts it, once: patches that move it alike
    // make one move, and those whose move a preference dropped make none.
    std::vector<Placed> placed;
    std::vector<bool> placedOnce(count, false);
    for (const Placed& item : merge.PlacedAfter()) {
        if (item.Add >= 0) {
            if (additions[static_cast<std::size_t>(item.Add)].Accepted)
                placed.push_back(item);
            continue;
        }
        const auto at = static_cast<std::size_t>(item.Entry);
        if (fates[at] != Moves || placedOnce[at])
            continue;
        // A moved entry is one that patches change, so it has an outcome.
        const Outcome& outcome = outcomes[static_cast<std::size_t>(merge.TouchedAt(item.Entry))];
        if (outcome.MovedBy == item.Patch) {
            placedOnce[at] = true;
            placed.push_back(item);
        }
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.Anchor < b.Anchor; });
    std::vector<Placed> order;
    order.reserve(count + placed.size());
    auto next = placed.begin();
    for (; next != placed.end() && next->Anchor == AtStart; ++next)
        order.push_back(*next);
    for (std::size_t i = 0; i < count; ++i) {
        if (fates[i] == Stays)
            order.push_back({AtStart, static_cast<std::int32_t>(i), -1});
        for (; next != placed.end() && next->Anchor == static_cast<std::int32_t>(i); ++next)
            order.push_back(*next);
    }
    for (std::size_t a = 0; a < additions.size(); ++a)
        if (additions[a].Accepted && additions[a].AtEnd)
            order.push_back({AtStart, -1, static_cast<std::int32_t>(a)});

    // Entries can only be appended: from the first place where the order differs from the
    // entries that remain, those entries are taken out and copies appended in the new order.
    std::size_t same = 0;
    for (std::size_t i = 0; i < count && same < order.size(); ++i) {
        if (fates[i] == Goes)
            continue;
        if (order[same].Add >= 0 || order[same].Entry != static_cast<std::int32_t>(i))
            break;
        ++same;
    }
    std::vector<std::int32_t> leaving; // removed or copied, by position
    for (std::size_t i = 0; i < count; ++i)
        if (fates[i] == Goes)
            leaving.push_back(static_cast<std::int32_t>(i));
    std::vector<bool> copied(count, false);
    for (std::size_t k = same; k < order.size(); ++k)
        if (order[k].Add < 0) {
            copied[static_cast<std::size_t>(order[k].Entry)] = true;
            leaving.push_back(order[k].Entry);
        }
    std::sort(leaving.begin(), leaving.end());

    const auto outcomeOf = [&](std::int32_t entry) -> const Outcome* {
        const std::int32_t t = merge.TouchedAt(entry);
        return t < 0 ? nullptr : &outcomes[static_cast<std::size_t>(t)];
    };
    for (std::size_t t = 0; t < touchedEntries.size(); ++t) {
        const Outcome& outcome = outcomes[t];
        const std::int32_t i = touchedEntries[t].Entry;
        if (outcome.Removed || copied[static_cast<std::size_t>(i)])
            continue;
        BINEntry& entry = *index.Shared(i);
        if (outcome.Name)
            entry.SetName(*outcome.Name);
        if (outcome.Definition)
            entry.SetDefinition(*outcome.Definition);
        if (outcome.Data)
            entry.SetData(*outcome.Data);
    }
    std::vector<std::shared_ptr<BINEntry>> removals;
    removals.reserve(leaving.size());
    for (const auto at : leaving)
        removals.push_back(index.Shared(at));
    defs.RemoveEntries(removals);
    for (std::size_t k = same; k < order.size(); ++k) {
        if (order[k].Add >= 0) {
            const EntryAddition& addition =
                *additions[static_cast<std::size_t>(order[k].Add)].Addition;
            defs.AddEntry(addition.Name, addition.Definition, addition.Data);
            continue;
        }
        const BINEntry& entry = index.Entry(order[k].Entry);
        const Outcome* outcome = outcomeOf(order[k].Entry);
        const bool rewritten = outcome && outcome->Data;
        const auto data = rewritten ? std::span<const std::uint8_t>(*outcome->Data) : DataOf(entry);
        const auto copy = defs.AddEntry(outcome && outcome->Name ? *outcome->Name : entry.Name(),
                                        outcome && outcome->Definition ? *outcome->Definition
                                                                       : entry.Definition(),
                                        data.data(), static_cast<std::uint32_t>(data.size()));
        copy->SetModified(entry.Modified() || rewritten);
    }
    result.Applied = true;
    return result;
}

} // namespace Morvane::BIN
