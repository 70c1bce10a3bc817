#pragma once

#include <Morvane/Script/detail/Simd.h>
#include <Morvane/WLD/Map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

    // Whether `map` is one and its level name is `name`: the sizes first, then the bytes,
    // inline (the string comparison is a call, which every lookup would make).
    static bool Named(const Map* map, std::string_view name);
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

// Defined here, inline: every reference line of a load looks a name up.

inline Map* LevelIndex::Find(std::string_view name, bool lastIsOpen) {
    if (m_Indexed > m_Maps.size())
        Reset(); // a derived class shortened the list
    if (m_Maps.size() >= UINT32_MAX)
        return Walk(name, 0); // beyond what a slot can hold
    const std::size_t closed = m_Maps.size() - (lastIsOpen && !m_Maps.empty() ? 1 : 0);
    if (m_Indexed < closed) {
        Reserve(closed);
        AddUpTo(closed);
    }
    if (m_Indexed == 0)
        return Walk(name, 0); // nothing to hash the name for: at most the open map
    // Scripts mostly name the map after the one named last: a first of its name there needs no
    // hash.
    if (const std::size_t next = m_LastFound + 1;
        next < m_Indexed && m_FirstHashes[next] != 0 && Named(m_Maps[next].get(), name)) {
        m_LastFound = next;
        return m_Maps[next].get();
    }
    const std::uint64_t hash = Hash(name);
    const std::size_t from = m_LastFound > kNear ? m_LastFound - kNear : 0;
    const std::size_t to = std::min(m_Indexed, m_LastFound + kNear + 1);
    for (std::size_t i = from; i < to; ++i) {
        if (m_FirstHashes[i] == hash) {
            Map* map = m_Maps[i].get();
            if (Named(map, name)) {
                m_LastFound = i;
                return map;
            }
        }
    }
    if (!m_Slots.empty()) {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
            const Slot& slot = m_Slots[i];
            if (slot.position == 0)
                break;
            if (slot.tag == tag) {
                Map* map = m_Maps[slot.position - 1].get();
                if (Named(map, name)) {
                    m_LastFound = slot.position - 1;
                    return map;
                }
            }
        }
    }
    return Walk(name, closed); // the open map, if any
}

inline bool LevelIndex::Named(const Map* map, std::string_view name) {
    if (map == nullptr || !map->LevelName())
        return false;
    const std::string& level = *map->LevelName();
    return level.size() == name.size() && std::memcmp(level.data(), name.data(), name.size()) == 0;
}

inline Map* LevelIndex::Walk(std::string_view name, std::size_t from) const {
    for (std::size_t i = from; i < m_Maps.size(); ++i)
        if (Named(m_Maps[i].get(), name))
            return m_Maps[i].get();
    return nullptr;
}

inline std::uint64_t LevelIndex::Hash(std::string_view text) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    std::size_t i = 0;
    for (; text.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    }
    hash ^= hash >> 29;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return (hash ^ (hash >> 32)) | 1;
}

inline void LevelIndex::Reserve(std::size_t count) {
    if (m_Used != 0 || 2 * count <= m_Slots.size())
        return;
    std::size_t wanted = 64;
    while (wanted < 2 * count)
        wanted *= 2;
    m_Slots.assign(wanted, Slot{});
}

inline void LevelIndex::Reset() {
    m_Slots.clear();
    m_FirstHashes.clear();
    m_Used = 0;
    m_Indexed = 0;
    m_LastFound = 0;
}

inline void LevelIndex::AddUpTo(std::size_t count) {
    constexpr std::size_t batch = 16;
    std::uint64_t hashes[batch];
    // Lookups come between every few maps in some scripts: room is made at least
    // twice over, never for the exact count, which would copy the hashes each time.
    if (m_FirstHashes.capacity() < count)
        m_FirstHashes.reserve(std::max(count, 2 * m_FirstHashes.capacity()));
    while (m_Indexed < count) {
        const std::size_t n = std::min(batch, count - m_Indexed);
        for (std::size_t k = 0; k < n; ++k) {
            const Map* map = m_Maps[m_Indexed + k].get();
            hashes[k] = map != nullptr && map->LevelName() ? Hash(*map->LevelName()) : 0;
            if (!m_Slots.empty())
                Script::detail::simd::Prefetch(&m_Slots[hashes[k] & (m_Slots.size() - 1)]);
        }
        for (std::size_t k = 0; k < n; ++k)
            Add(m_Indexed + k, hashes[k]);
        m_Indexed += n;
    }
}

inline void LevelIndex::Add(std::size_t position, std::uint64_t hash) {
    m_FirstHashes.push_back(0);
    if (hash == 0)
        return;
    if (2 * (m_Used + 1) > m_Slots.size())
        Grow();
    const std::string& name = *m_Maps[position]->LevelName();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
        Slot& slot = m_Slots[i];
        if (slot.position == 0) {
            slot = {tag, static_cast<std::uint32_t>(position + 1)};
            m_FirstHashes.back() = hash;
            ++m_Used;
            return;
        }
        if (slot.tag == tag && m_Maps[slot.position - 1]->LevelName() == name)
            return; // an earlier map has the name
    }
}

inline void LevelIndex::Grow() {
    m_Slots.assign(std::max<std::size_t>(64, 2 * m_Slots.size()), Slot{});
    const std::size_t mask = m_Slots.size() - 1;
    for (std::size_t position = 0; position < m_FirstHashes.size(); ++position) {
        const std::uint64_t hash = m_FirstHashes[position];
        if (hash == 0)
            continue;
        std::size_t i = hash & mask;
        while (m_Slots[i].position != 0)
            i = (i + 1) & mask;
        m_Slots[i] = {static_cast<std::uint32_t>(hash >> 32),
                      static_cast<std::uint32_t>(position + 1)};
    }
}

} // namespace Morvane::WLD::detail
