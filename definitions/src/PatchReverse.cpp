// The patch that takes another back: each item turned around, against the database as the
// patch leaves it.

#include "PatchSupport.h"

#include <Morvane/BIN/Patch.h>

#include <map>
#include <stdexcept>
#include <tuple>

namespace Morvane::BIN {

namespace {

using KeyOrder = std::tuple<std::string_view, std::string_view, std::uint32_t>;

KeyOrder OrderOf(const EntryKey& key) {
    return {key.Name, key.Definition, key.Occurrence};
}

} // namespace

Patch Patch::Reversed() const {
    // The base's keys that this patch gives other keys: where an addition was placed, the
    // entry as the patch leaves it (for a removal taken back twice).
    std::map<KeyOrder, EntryKey> rekeyed;
    for (const PatchItem& item : Items)
        if (const auto* change = std::get_if<EntryChange>(&item))
            if (EntryKey after = detail::KeyAfter(*change); !(after == change->Entry))
                rekeyed.emplace(OrderOf(change->Entry), std::move(after));
    const auto placeAfter = [&](Placement place) {
        if (place.After)
            if (const auto it = rekeyed.find(OrderOf(*place.After)); it != rekeyed.end())
                place.After = it->second;
        return place;
    };

    Patch reversed;
    reversed.Platform = Platform;
    for (const PatchItem& item : Items) {
        if (const auto* change = std::get_if<EntryChange>(&item)) {
            EntryChange back{detail::KeyAfter(*change), {}, {}, {}, {}, {}};
            if (change->Entry.Occurrence != back.Entry.Occurrence)
                back.NewOccurrence = change->Entry.Occurrence;
            if (change->Name && *change->Name != change->Entry.Name)
                back.Name = change->Entry.Name;
            if (change->Definition && *change->Definition != change->Entry.Definition)
                back.Definition = change->Entry.Definition;
            // Offsets of the changed record: each change moves those after it by the
            // difference of its lengths.
            std::int64_t shift = 0;
            for (const ByteChange& bytes : change->Data) {
                back.Data.push_back(
                    {static_cast<std::uint32_t>(bytes.Offset + shift), bytes.After, bytes.Before});
                shift += static_cast<std::int64_t>(bytes.After.size()) -
                         static_cast<std::int64_t>(bytes.Before.size());
            }
            if (back.Name || back.Definition || !back.Data.empty())
                reversed.Items.emplace_back(std::move(back));
        } else if (const auto* addition = std::get_if<EntryAddition>(&item)) {
            reversed.Items.emplace_back(
                EntryRemoval{{addition->Name, addition->Definition, addition->Occurrence},
                             static_cast<std::uint32_t>(addition->Data.size()),
                             detail::Crc32(addition->Data),
                             addition->Data,
                             placeAfter(addition->Place)});
        } else {
            const auto& removal = std::get<EntryRemoval>(item);
            if (!removal.Data)
                throw std::invalid_argument(
                    "cannot take back the removal of entry '" + removal.Entry.Name + "' of " +
                    removal.Entry.Definition +
                    ": the patch does not record its data (it was written by an earlier version)");
            reversed.Items.emplace_back(
                EntryAddition{removal.Entry.Name, removal.Entry.Definition, *removal.Data,
                              removal.Place.value_or(Placement{}), removal.Entry.Occurrence});
        }
    }
    return reversed;
}

} // namespace Morvane::BIN
