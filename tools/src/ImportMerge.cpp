/*
 * Works out, without changing the database, which of a user's edits to an exported file still have
 * to be applied. PlanImport indexes the database with EntriesByKey, then compares three states of
 * an exported entry: its fingerprint at export, the entry in the database now, and the one in the
 * import file. An edit becomes a change or removal in the patch, a conflict, or a count of what is
 * there already. A second pass over the import file adds the entries without an index, and needs
 * the removals marked by the first pass.
 */
#include "ImportMerge.h"

#include <Morvane/Tool/Fingerprint.h>

#include <Morvane/Data/ZLib.h>

#include <algorithm>
#include <unordered_map>

namespace Morvane::Tool {

// A view of the entry's bytes, not a copy: use it only while the entry lives.
std::span<const std::uint8_t> DataOf(const BIN::BINEntry& entry) {
    return {entry.GetData(), static_cast<std::size_t>(entry.Length())};
}

namespace {

/// The entries of the database by name and definition, in list order.
class EntriesByKey {
public:
    explicit EntriesByKey(const BIN::BINFile& defs) : m_Defs(defs) {
        for (std::int32_t i = 0; i < defs.EntryCount(); ++i) {
            const auto entry = defs.Entries(i);
            auto& list = m_ByName[Joined(entry->Name(), entry->Definition())];
            // The list's size before the push is the entry's Occurrence: the first of a name and
            // definition gets 0, the next 1, so list[Occurrence] leads back to its position.
            m_Keys.push_back(
                {entry->Name(), entry->Definition(), static_cast<std::uint32_t>(list.size())});
            list.push_back(i);
        }
    }

    /// The position of the entry with `key`; -1 when none has it.
    std::int32_t Find(const BIN::EntryKey& key) const {
        const auto it = m_ByName.find(Joined(key.Name, key.Definition));
        // An Occurrence past the end means that fewer entries of this name and definition are left
        // than the key counts on: Occurrence 1 needs two of them.
        if (it == m_ByName.end() || key.Occurrence >= it->second.size())
            return -1;
        return it->second[key.Occurrence];
    }
    /// Whether an entry has that name, definition and data.
    bool Holds(const ImportedEntry& wanted) const {
        const auto it = m_ByName.find(Joined(wanted.name, wanted.definition));
        if (it == m_ByName.end())
            return false;
        // Any occurrence will do, since the entry is sought by content and not by place.
        for (const std::int32_t i : it->second) {
            const auto data = DataOf(*m_Defs.Entries(i));
            if (std::equal(data.begin(), data.end(), wanted.data.begin(), wanted.data.end()))
                return true;
        }
        return false;
    }
    const BIN::EntryKey& KeyOf(std::int32_t index) const {
        return m_Keys[static_cast<std::size_t>(index)];
    }

private:
    // The zero byte keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // share one key.
    static std::string Joined(std::string_view name, std::string_view definition) {
        std::string text(name);
        text += '\0';
        text += definition;
        return text;
    }

    // A reference only: the database has to outlive this index and keep its entries as they are,
    // since positions and keys are taken once, in the constructor.
    const BIN::BINFile& m_Defs;
    std::unordered_map<std::string, std::vector<std::int32_t>> m_ByName;
    // In database order, so KeyOf needs a position from 0 to EntryCount() - 1.
    std::vector<BIN::EntryKey> m_Keys;
};

std::string Fingerprint(const BIN::BINEntry& entry) {
    return EntryFingerprint(entry.Name(), entry.Definition(), DataOf(entry));
}

bool Equal(const BIN::BINEntry& entry, const ImportedEntry& wanted) {
    const auto data = DataOf(entry);
    return entry.Name() == wanted.name && entry.Definition() == wanted.definition &&
           std::equal(data.begin(), data.end(), wanted.data.begin(), wanted.data.end());
}

// The removal carries the size, checksum and bytes of the entry as it is now. Empty data keeps the
// checksum 0 without a call to CRC32.
BIN::EntryRemoval RemovalOf(const BIN::EntryKey& key, const BIN::BINEntry& entry) {
    const auto data = DataOf(entry);
    std::uint32_t crc = 0;
    if (!data.empty())
        crc = Data::ZLib::CRC32(0, data.data(), static_cast<std::int32_t>(data.size()));
    return {key, static_cast<std::uint32_t>(data.size()), crc,
            std::vector<std::uint8_t>(data.begin(), data.end()), std::nullopt};
}

/// The change that makes `entry` (with `key`) what the user has; none when it is already.
BIN::EntryChange ChangeOf(const BIN::EntryKey& key, const BIN::BINEntry& entry,
                          const ImportedEntry& wanted) {
    // Starts with nothing but the key; only the parts that differ are filled in below.
    BIN::EntryChange change{key, {}, {}, {}, {}, {}};
    if (entry.Name() != wanted.name)
        change.Name = wanted.name;
    if (entry.Definition() != wanted.definition)
        change.Definition = wanted.definition;
    const auto data = DataOf(entry);
    if (!std::equal(data.begin(), data.end(), wanted.data.begin(), wanted.data.end())) {
        // The bytes between the common start and the common end.
        const std::size_t shorter = std::min(data.size(), wanted.data.size());
        // From {1,2,3,4} to {1,9,4}: shorter is 3, the prefix 1 and the suffix 1, so the edit at
        // offset 1 replaces {2,3} by {9}.
        std::size_t prefix = 0;
        while (prefix < shorter && data[prefix] == wanted.data[prefix])
            ++prefix;
        // Bounded by what the prefix left, or the two could overlap: from {5,5} to {5,5,5} the
        // prefix takes 2, the suffix gets 0, and the edit inserts {5} at offset 2.
        std::size_t suffix = 0;
        while (suffix < shorter - prefix &&
               data[data.size() - 1 - suffix] == wanted.data[wanted.data.size() - 1 - suffix])
            ++suffix;
        change.Data.push_back({static_cast<std::uint32_t>(prefix),
                               {data.begin() + prefix, data.end() - suffix},
                               {wanted.data.begin() + prefix, wanted.data.end() - suffix}});
    }
    return change;
}

} // namespace

std::string EntryFingerprint(std::string_view name, std::string_view definition,
                             std::span<const std::uint8_t> data) {
    return Fingerprinter().AddText(name).AddText(definition).AddBytes(data).Text();
}

ImportPlan PlanImport(const BIN::BINFile& defs, const std::vector<ExportedEntry>& exported,
                      const std::vector<ImportedEntry>& imported, BIN::Preference prefer) {
    const EntriesByKey entries(defs);
    // The counterpart of each exported entry in the file; null means that the user deleted it. An
    // index has to be a valid position in exported, and of two entries with the same index the
    // later one counts.
    std::vector<const ImportedEntry*> byIndex(exported.size(), nullptr);
    for (const auto& entry : imported)
        if (entry.index)
            byIndex[static_cast<std::size_t>(*entry.index)] = &entry;

    ImportPlan plan;
    plan.Changes.Platform = defs.IsXBox() ? "xbox" : "pc";
    // A conflict: the entry changed in the database since the export, and by the user.
    // Settled for the database (first) or the import file (last, taking `force`).
    const auto conflict = [&](BIN::ConflictKind kind, const BIN::EntryKey& key, std::string what,
                              const BIN::BINEntry* now, const ImportedEntry* wanted, auto force) {
        BIN::Conflict found;
        found.Kind = kind;
        found.Entry = key;
        // The import is the only patch here, hence number 0. In Sides the database is the one
        // without a number.
        found.Patches = {0};
        found.What = std::move(what);
        if (now || wanted) {
            const auto data = now ? DataOf(*now) : std::span<const std::uint8_t>{};
            found.Sides.push_back({std::nullopt, {data.begin(), data.end()}});
            found.Sides.push_back({0, wanted ? wanted->data : std::vector<std::uint8_t>{}});
        }
        // Without a preference the conflict is recorded as unsettled and nothing goes into the
        // patch for it.
        if (prefer != BIN::Preference::None) {
            found.Settled = true;
            // force itself puts the change into the plan, so the short circuit matters: it runs
            // for Last alone. Its result tells whether the user's side could be applied at all.
            const bool forced = prefer == BIN::Preference::Last && force();
            (forced ? found.Kept : found.Dropped).push_back(0);
        }
        plan.Conflicts.push_back(std::move(found));
    };
    // Positions in the database whose removal is in the plan; the second pass must not anchor new
    // entries to them.
    std::vector<bool> removed(static_cast<std::size_t>(defs.EntryCount()), false);
    for (std::size_t i = 0; i < exported.size(); ++i) {
        const BIN::EntryKey& key = exported[i].Key;
        const ImportedEntry* wanted = byIndex[i];
        // Checked before the database is consulted: an entry the user did not edit stays as it is
        // there, even if it has changed or vanished since.
        if (wanted && EntryFingerprint(wanted->name, wanted->definition, wanted->data) ==
                          exported[i].Fingerprint)
            continue; // left alone by the user
        const std::int32_t at = entries.Find(key);
        const auto now = at >= 0 ? defs.Entries(at) : nullptr;
        if (now && Fingerprint(*now) == exported[i].Fingerprint) { // only the user changed it
            if (!wanted) {
                plan.Changes.Items.emplace_back(RemovalOf(key, *now));
                removed[static_cast<std::size_t>(at)] = true;
            } else {
                plan.Changes.Items.emplace_back(ChangeOf(key, *now, *wanted));
            }
            continue;
        }
        if (!wanted) {
            if (!now) {
                ++plan.AlreadyApplied; // removed already
                continue;
            }
            conflict(BIN::ConflictKind::RemovedEntryChanged, key,
                     "the import file removes the entry, which changed in the database since "
                     "the export",
                     now.get(), nullptr, [&] {
                         plan.Changes.Items.emplace_back(RemovalOf(key, *now));
                         removed[static_cast<std::size_t>(at)] = true;
                         return true;
                     });
            continue;
        }
        // The database may hold the user's version already. If the key is gone, a rename may be
        // why: once A was renamed to B there, Find fails for A, but Holds finds B with the same
        // data.
        if (now ? Equal(*now, *wanted) : entries.Holds(*wanted)) {
            ++plan.AlreadyApplied;
            continue;
        }
        if (!now) {
            // No entry is left to change, so the callback returns false and the conflict is
            // dropped even under Last.
            conflict(BIN::ConflictKind::MissingEntry, key,
                     "the import file changes the entry, which the database no longer has "
                     "(a preference keeps the database)",
                     nullptr, wanted, [] { return false; });
            continue;
        }
        conflict(BIN::ConflictKind::DataMismatch, key,
                 "the entry changed both in the database since the export and in the import "
                 "file",
                 now.get(), wanted, [&] {
                     plan.Changes.Items.emplace_back(ChangeOf(key, *now, *wanted));
                     return true;
                 });
    }

    // New entries go after the entry before them in the file that the database still holds
    // (at the start when none is before them, at the end when none of those is left).
    std::optional<BIN::Placement> place = BIN::Placement{};
    // Used once place is empty. Steps back over entries about to be removed; if none remains, the
    // default Placement stands for the start.
    const auto atEnd = [&]() -> BIN::Placement {
        for (std::int32_t i = defs.EntryCount() - 1; i >= 0; --i)
            if (!removed[static_cast<std::size_t>(i)])
                return {entries.KeyOf(i)};
        return {};
    };
    // An added entry is the how-manieth of its name and definition in the file.
    std::unordered_map<std::string, std::uint32_t> occurrences;
    for (const auto& entry : imported) {
        // Counts exported entries too, from 0: with one entry of this name and definition ahead of
        // it in the file, a new one gets 1.
        const std::uint32_t occurrence = occurrences[entry.name + '\0' + entry.definition]++;
        if (entry.index) {
            // Looked up by the exported key, as the user may have renamed the entry in the file.
            const std::int32_t at =
                entries.Find(exported[static_cast<std::size_t>(*entry.index)].Key);
            // place has three states: without After it is the start, with After the latest
            // surviving entry, and empty the end. If the file has X, a new N and Y, and X is gone,
            // N goes to the end, while a new entry behind a surviving Y follows Y.
            if (at >= 0 && !removed[static_cast<std::size_t>(at)])
                place = BIN::Placement{entries.KeyOf(at)};
            else if (place && !place->After)
                place.reset(); // after entries that are gone: at the end
            continue;
        }
        // An addition does not move place, so new entries in a row share one anchor.
        plan.Changes.Items.emplace_back(BIN::EntryAddition{entry.name, entry.definition, entry.data,
                                                           place ? *place : atEnd(), occurrence});
    }
    return plan;
}

} // namespace Morvane::Tool
