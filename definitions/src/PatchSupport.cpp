#include "PatchSupport.h"

#include <Morvane/Data/ZLib.h>

#include <algorithm>
#include <limits>

namespace Morvane::BIN::detail {

EntryKeyIndex::EntryKeyIndex(const BINFile& file) {
    const std::int32_t count = file.EntryCount();
    m_Entries.reserve(static_cast<std::size_t>(count));
    m_Occurrence.reserve(static_cast<std::size_t>(count));
    m_Slots.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        m_Entries.push_back(file.Entries(i));
        const BINEntry& entry = *m_Entries.back();
        Slot& slot = m_Slots[{entry.Name(), entry.Definition()}];
        if (slot.m_First < 0) {
            slot.m_First = i;
            m_Occurrence.push_back(0);
        } else {
            slot.m_Rest.push_back(i);
            m_Occurrence.push_back(static_cast<std::uint32_t>(slot.m_Rest.size()));
        }
    }
}

EntryKey EntryKeyIndex::KeyOf(std::int32_t index) const {
    const BINEntry& entry = Entry(index);
    return {entry.Name(), entry.Definition(), m_Occurrence[index]};
}

std::int32_t EntryKeyIndex::Find(NameDef nameDef, std::uint32_t occurrence) const {
    const auto it = m_Slots.find(nameDef);
    if (it == m_Slots.end())
        return -1;
    if (occurrence == 0)
        return it->second.m_First;
    return occurrence <= it->second.m_Rest.size() ? it->second.m_Rest[occurrence - 1] : -1;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    // Records are at most a few KiB, but data set in memory may be longer than one call takes.
    std::uint32_t crc = 0;
    constexpr std::size_t step = std::numeric_limits<std::int32_t>::max();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t length = std::min(step, bytes.size() - at);
        crc = Data::ZLib::CRC32(crc, bytes.data() + at, static_cast<std::int32_t>(length));
    }
    return crc;
}

} // namespace Morvane::BIN::detail
