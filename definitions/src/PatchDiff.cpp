// The patch between two databases: entries matched by key, then renames and moves to another
// definition paired among the rest, the entries that kept their places found as the longest
// run of matched entries in the same order, and data compared byte by byte.

#include "PatchSupport.h"

#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/Patch.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace Morvane::BIN {

namespace {

using detail::DataOf;
using detail::EntryKeyIndex;

/// The byte ranges where `after` differs from `before`. Records of one length are compared
/// byte for byte, each run of differing bytes a change of its own; otherwise the part
/// between the common start and the common end is one change.
std::vector<ByteChange> DiffBytes(std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> after) {
    std::vector<ByteChange> changes;
    if (before.size() == after.size()) {
        std::size_t i = 0;
        while (i < before.size()) {
            if (before[i] == after[i]) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < before.size() && before[i] != after[i])
                ++i;
            changes.push_back({static_cast<std::uint32_t>(start),
                               {before.begin() + start, before.begin() + i},
                               {after.begin() + start, after.begin() + i}});
        }
        return changes;
    }
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // A pure insertion or deletion takes one unchanged byte beside it along, so that both
    // sides of the change hold bytes: applied again, the bytes it leaves are recognised.
    if (prefix + suffix == shorter) {
        if (prefix > 0)
            --prefix;
        else if (suffix > 0)
            --suffix;
    }
    changes.push_back({static_cast<std::uint32_t>(prefix),
                       {before.begin() + prefix, before.end() - suffix},
                       {after.begin() + prefix, after.end() - suffix}});
    return changes;
}

bool SameData(const BINEntry& a, const BINEntry& b) {
    return a.Length() == b.Length() &&
           (a.Length() == 0 || std::memcmp(a.GetData(), b.GetData(), a.Length()) == 0);
}

/// Marks the longest run of matched entries (in the changed file's order) whose positions
/// in the base ascend: those keep their places, every other matched entry moves.
std::vector<bool> KeptInPlace(const std::vector<std::int32_t>& baseOf, std::size_t baseCount) {
    // Patience sorting: tails[k] is the changed position ending the best run of length k+1.
    std::vector<std::int32_t> tails;
    std::vector<std::int32_t> previous(baseOf.size(), -1);
    for (std::size_t j = 0; j < baseOf.size(); ++j) {
        if (baseOf[j] < 0)
            continue;
        // Most entries follow the last one kept: no search for them.
        if (!tails.empty() && baseOf[tails.back()] < baseOf[j]) {
            previous[j] = tails.back();
            tails.push_back(static_cast<std::int32_t>(j));
            continue;
        }
        const auto at = std::lower_bound(
            tails.begin(), tails.end(), baseOf[j],
            [&](std::int32_t tail, std::int32_t value) { return baseOf[tail] < value; });
        if (at != tails.begin())
            previous[j] = *(at - 1);
        if (at == tails.end())
            tails.push_back(static_cast<std::int32_t>(j));
        else
            *at = static_cast<std::int32_t>(j);
    }
    std::vector<bool> kept(baseCount, false);
    for (std::int32_t j = tails.empty() ? -1 : tails.back(); j >= 0; j = previous[j])
        kept[baseOf[j]] = true;
    return kept;
}

/// A definition and the CRC-32 of a record's data, to find an entry renamed in place.
struct DataKey {
    std::string_view Definition;
    std::uint32_t Crc;
    friend bool operator==(const DataKey&, const DataKey&) = default;
};

struct DataKeyHash {
    std::size_t operator()(const DataKey& key) const {
        return std::hash<std::string_view>{}(key.Definition) ^ (std::size_t{key.Crc} << 1);
    }
};

} // namespace

Patch Patch::Diff(const BINFile& base, const BINFile& changed) {
    const EntryKeyIndex before(base);
    const EntryKeyIndex after(changed);
    const std::size_t baseCount = static_cast<std::size_t>(before.Size());
    const std::size_t changedCount = static_cast<std::size_t>(after.Size());

    // The same key on both sides is the same entry.
    std::vector<std::int32_t> baseOf(changedCount, -1);
    std::vector<std::int32_t> changedOf(baseCount, -1);
    for (std::int32_t j = 0; j < after.Size(); ++j) {
        const BINEntry& entry = after.Entry(j);
        const std::int32_t i = before.Find({entry.Name(), entry.Definition()}, after.Occurrence(j));
        if (i >= 0) {
            baseOf[j] = i;
            changedOf[i] = j;
        }
    }

    // Among the rest, an entry of the same definition and data under another name was
    // renamed, and then one of the same name in another definition was moved there; each
    // pairs with the earliest such entry of the base.
    std::unordered_map<DataKey, std::deque<std::int32_t>, DataKeyHash> byData;
    std::unordered_map<std::string_view, std::deque<std::int32_t>> byName;
    for (std::int32_t i = 0; i < before.Size(); ++i)
        if (changedOf[i] < 0) {
            const BINEntry& entry = before.Entry(i);
            byData[{entry.Definition(), detail::Crc32(DataOf(entry))}].push_back(i);
            byName[entry.Name()].push_back(i);
        }
    const auto pair = [&](std::int32_t i, std::int32_t j) {
        baseOf[j] = i;
        changedOf[i] = j;
    };
    if (!byData.empty()) {
        for (std::int32_t j = 0; j < after.Size(); ++j) {
            if (baseOf[j] >= 0)
                continue;
            const BINEntry& entry = after.Entry(j);
            const auto it = byData.find({entry.Definition(), detail::Crc32(DataOf(entry))});
            if (it == byData.end())
                continue;
            auto& candidates = it->second;
            while (!candidates.empty() && changedOf[candidates.front()] >= 0)
                candidates.pop_front();
            const auto match = std::find_if(candidates.begin(), candidates.end(), [&](auto i) {
                return changedOf[i] < 0 && SameData(before.Entry(i), entry);
            });
            if (match != candidates.end()) {
                pair(*match, j);
                candidates.erase(match);
            }
        }
        for (std::int32_t j = 0; j < after.Size(); ++j) {
            if (baseOf[j] >= 0)
                continue;
            const auto it = byName.find(after.Entry(j).Name());
            if (it == byName.end())
                continue;
            auto& candidates = it->second;
            while (!candidates.empty() && changedOf[candidates.front()] >= 0)
                candidates.pop_front();
            if (!candidates.empty()) {
                pair(candidates.front(), j);
                candidates.pop_front();
            }
        }
    }

    const std::vector<bool> kept = KeptInPlace(baseOf, baseCount);

    Patch patch;
    patch.Platform = changed.IsXBox() ? "xbox" : "pc";
    // Additions and moves go after the last entry that kept its place, at the start before
    // any; keys are made only for the items that need them.
    std::int32_t anchor = -1;
    const auto place = [&] { return anchor < 0 ? Placement{} : Placement{before.KeyOf(anchor)}; };
    // Where a removed entry stood, named as in the changed database, where taking the removal
    // back puts it again.
    const auto stood = [&] {
        return anchor < 0 ? Placement{} : Placement{after.KeyOf(changedOf[anchor])};
    };
    // Removals are listed where the entries stood, among the items of the entries around them,
    // with their data and that place, so that they can be taken back.
    std::size_t nextRemoval = 0;
    const auto removalsBefore = [&](std::size_t end) {
        for (; nextRemoval < end; ++nextRemoval)
            if (changedOf[nextRemoval] < 0) {
                const auto i = static_cast<std::int32_t>(nextRemoval);
                const auto data = DataOf(before.Entry(i));
                patch.Items.emplace_back(EntryRemoval{
                    before.KeyOf(i), static_cast<std::uint32_t>(data.size()), detail::Crc32(data),
                    std::vector<std::uint8_t>(data.begin(), data.end()), stood()});
            }
    };
    for (std::int32_t j = 0; j < after.Size(); ++j) {
        const BINEntry& now = after.Entry(j);
        const std::int32_t i = baseOf[j];
        if (i < 0) {
            patch.Items.emplace_back(
                EntryAddition{now.Name(), now.Definition(),
                              std::vector<std::uint8_t>(DataOf(now).begin(), DataOf(now).end()),
                              place(), after.Occurrence(j)});
            continue;
        }
        const BINEntry& was = before.Entry(i);
        const bool renamed = now.Name() != was.Name();
        const bool redefined = now.Definition() != was.Definition();
        const bool rewritten = !SameData(was, now);
        const bool moved = !kept[i];
        if (!moved)
            removalsBefore(static_cast<std::size_t>(i));
        if (renamed || redefined || rewritten || moved) {
            EntryChange change{before.KeyOf(i), {}, {}, {}, {}, {}};
            if (after.Occurrence(j) != before.Occurrence(i))
                change.NewOccurrence = after.Occurrence(j);
            if (renamed)
                change.Name = now.Name();
            if (redefined)
                change.Definition = now.Definition();
            if (rewritten)
                change.Data = DiffBytes(DataOf(was), DataOf(now));
            if (moved)
                change.Move = place();
            patch.Items.emplace_back(std::move(change));
        }
        if (!moved) {
            nextRemoval = static_cast<std::size_t>(i) + 1;
            anchor = i;
        }
    }
    removalsBefore(baseCount);
    return patch;
}

} // namespace Morvane::BIN
