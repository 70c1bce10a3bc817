#pragma once

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Morvane::WLD::detail {

/// One key of a map block: its name and what its value does to the map.
struct MapKeyRule {
    std::string_view key;
    void (*apply)(Map& map, std::string_view key, std::string_view value);
};

/// One key of a region block: its name and either what its value does to the region, or
/// (`list` set) the list that each of its lines adds the named map to.
struct RegionKeyRule {
    std::string_view key;
    void (*apply)(Region& region, std::string_view key, std::string_view value);
    std::vector<Map*>& (Region::*list)() = nullptr;
};

/// The keys of one kind of block, found by the length of the name and then compared whole.
/// The keys all differ, so at most one equals a name. A key's slot is its position in the
/// table, the bit that WLDFile keeps for a key that the open block has set.
inline constexpr std::size_t kMaxKeys = 16;

template <class Rule, std::size_t N> class KeyTable {
    static_assert(N <= kMaxKeys);

public:
    static constexpr std::size_t kMaxLength = 31;

    explicit constexpr KeyTable(const std::array<Rule, N>& rules) : m_Rules(rules) {
        // The rules' positions ordered by the length of their key, and where each length
        // starts among them.
        std::size_t next = 0;
        for (std::size_t length = 0; length <= kMaxLength; ++length) {
            m_Start[length] = static_cast<std::uint8_t>(next);
            for (std::size_t i = 0; i < N; ++i)
                if (m_Rules[i].key.size() == length)
                    m_Order[next++] = static_cast<std::uint8_t>(i);
        }
        m_Start[kMaxLength + 1] = static_cast<std::uint8_t>(next);
        if (next != N) // at compile time, a build error
            throw std::logic_error("a block key is longer than KeyTable::kMaxLength");
    }

    /// The rule for `name`, or nullptr.
    constexpr const Rule* Find(std::string_view name) const {
        if (name.size() > kMaxLength)
            return nullptr;
        for (std::size_t i = m_Start[name.size()]; i < m_Start[name.size() + 1]; ++i)
            if (m_Rules[m_Order[i]].key == name)
                return &m_Rules[m_Order[i]];
        return nullptr;
    }
    /// The slot of a rule that Find gave.
    constexpr std::size_t Slot(const Rule* rule) const {
        return static_cast<std::size_t>(rule - m_Rules.data());
    }

private:
    std::array<Rule, N> m_Rules;
    std::array<std::uint8_t, N> m_Order{};
    std::array<std::uint8_t, kMaxLength + 2> m_Start{};
};

/// The keys of a map block and of a region block.
const KeyTable<MapKeyRule, 7>& MapKeys();
const KeyTable<RegionKeyRule, 14>& RegionKeys();

} // namespace Morvane::WLD::detail
