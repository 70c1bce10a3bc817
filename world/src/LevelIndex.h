#pragma once

#include <Morvane/WLD/Map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace Morvane::WLD::detail {

/* The index of level names: an open-addressing table of 8-byte slots (the high half of the name's
 * hash, position in m_Maps + 1; 0 marks a free slot), at most half full, that holds the first
 * position of each level name among the maps indexed so far. Maps are indexed in order, and only
 * once their block is closed (every map but the last, and the last too outside a map block): the
 * reader never changes a closed map, so an entry stays right for the rest of the load.
 * Beside the table, each indexed position keeps its name's whole hash when it is the first
 * position of that name (0 otherwise). The table grows from those alone, reading no map again,
 * and scripts tend to name maps close to the one they named last: a look at those few positions
 * finds them without the table's scattered reads.
 */
class LevelIndex {
public:
    explicit LevelIndex(const std::vector<std::unique_ptr<Map>>& maps) : m_Maps(maps) {}

    // The first map named `name`, or nullptr. `lastIsOpen`: the last map's block is open.
    Map* Find(std::string_view name, bool lastIsOpen);

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = 0; // 0: free
    };

    static constexpr std::size_t kNear = 8; // positions looked at on either side

    // The first map from `from` on named `name`, looked for one by one.
    Map* Walk(std::string_view name, std::size_t from) const;
    // Eight bytes at a time, each word mixed in by a multiply: level names are short. Never 0,
    // which marks a position that holds no first name.
    static std::uint64_t Hash(std::string_view text);
    // Makes room for `count` names at once, so that a first lookup after many maps
    // fills the table without growing it step by step.
    void Reserve(std::size_t count);
    // Forgets every map, to index the list anew.
    void Reset();
    // Indexes the maps up to `count`, a batch at a time: the slots of a batch are fetched
    // from memory together rather than one after another.
    void AddUpTo(std::size_t count);
    // Indexes the map at `position` (the next one), whose name has `hash` (0: it has none).
    void Add(std::size_t position, std::uint64_t hash);
    // Twice the slots, filled from the hashes kept beside them in the order of the maps:
    // the names all differ, so no map is read.
    void Grow();

    const std::vector<std::unique_ptr<Map>>& m_Maps;
    std::vector<Slot> m_Slots;
    std::vector<std::uint64_t> m_FirstHashes; // per indexed position: its hash if first, or 0
    std::size_t m_Used = 0;
    std::size_t m_Indexed = 0;   // maps [0, m_Indexed) are in the table
    std::size_t m_LastFound = 0; // the position that the last lookup found
};

} // namespace Morvane::WLD::detail
