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

/// The key that an entry of the base has once `change` is made: a renamed or redefined entry
/// is taken as the first of its new name and definition.
EntryKey KeyAfter(const EntryChange& change) {
    const bool renamed = (change.Name && *change.Name != change.Entry.Name) ||
                         (change.Definition && *change.Definition != change.Entry.Definition);
    if (!renamed)
        return change.Entry;
    return {change.Name.value_or(change.Entry.Name),
            change.Definition.value_or(change.Entry.Definition), 0};
}

} // namespace

Patch Patch::Reversed() const {
    // The base's keys that this patch renames, and the places of the entries it removes (an
    // anchor that the patch removes stands for the place where that entry stood).
    std::map<KeyOrder, EntryKey> renamed;
    std::map<KeyOrder, std::optional<Placement>> removed;
    for (const PatchItem& item : Items) {
        if (const auto* change = std::get_if<EntryChange>(&item)) {
            if (EntryKey after = KeyAfter(*change); !(after == change->Entry))
                renamed.emplace(OrderOf(change->Entry), std::move(after));
        } else if (const auto* removal = std::get_if<EntryRemoval>(&item)) {
            removed.emplace(OrderOf(removal->Entry), removal->Place);
        }
    }
    const auto placeAfter = [&](std::optional<Placement> place) {
        // Each step goes to an earlier entry's place, so this ends; the bound guards a
        // hand-made patch whose removals name each other.
        for (std::size_t step = 0; place && place->After && step <= removed.size(); ++step) {
            const auto gone = removed.find(OrderOf(*place->After));
            if (gone == removed.end())
                break;
            place = gone->second;
        }
        Placement result = place.value_or(Placement{});
        if (result.After)
            if (const auto it = renamed.find(OrderOf(*result.After)); it != renamed.end())
                result.After = it->second;
        return result;
    };

    Patch reversed;
    reversed.Platform = Platform;
    for (const PatchItem& item : Items) {
        if (const auto* change = std::get_if<EntryChange>(&item)) {
            EntryChange back{KeyAfter(*change), {}, {}, {}, {}};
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
            reversed.Items.emplace_back(EntryAddition{removal.Entry.Name, removal.Entry.Definition,
                                                      *removal.Data, placeAfter(removal.Place),
                                                      removal.Entry.Occurrence});
        }
    }
    return reversed;
}

} // namespace Morvane::BIN
