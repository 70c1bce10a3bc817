/*
 * Finds a file's entries by name, definition and occurrence, with the key and checksum helpers
 * used beside that lookup. The constructor walks the file once and numbers entries that share a
 * name and definition 0, 1, 2 and so on in file order. Lookups repeat the probing that built the
 * table, so they work only while the entries keep the texts they had then.
 */
#include "PatchSupport.h"

#include <Morvane/Data/ZLib.h>

#include <algorithm>
#include <limits>

namespace Morvane::BIN::detail {

EntryKeyIndex::EntryKeyIndex(const BINFile& file) {
    const std::int32_t count = file.EntryCount();
    m_Entries.reserve(static_cast<std::size_t>(count));
    m_Occurrence.reserve(static_cast<std::size_t>(count));
    // At least half the slots stay empty, which is what ends the probe loop in SlotOf, and a power
    // of two lets it mask instead of divide: 9 entries need 18 slots and get 32.
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(count))
        size *= 2;
    m_Table.resize(size);
    for (std::int32_t i = 0; i < count; ++i) {
        m_Entries.push_back(file.Entries(i));
        const BINEntry& entry = *m_Entries.back();
        const NameDef nameDef{entry.Name(), entry.Definition()};
        const std::uint64_t hash = HashOf(nameDef);
        Slot& slot = m_Table[SlotOf(nameDef, hash)];
        if (slot.First < 0) {
            slot = {hash, i, -1};
            m_Occurrence.push_back(0);
            continue;
        }
        if (slot.Later < 0) {
            slot.Later = static_cast<std::int32_t>(m_Later.size());
            m_Later.emplace_back();
        }
        auto& later = m_Later[static_cast<std::size_t>(slot.Later)];
        later.push_back(i);
        // The size is read after the push: occurrence 0 is in First, so a pair's third entry is
        // second in its list and gets occurrence 2.
        m_Occurrence.push_back(static_cast<std::uint32_t>(later.size()));
    }
}

std::uint64_t EntryKeyIndex::HashOf(NameDef nameDef) {
    const std::uint64_t name = std::hash<std::string_view>{}(nameDef.Name);
    const std::uint64_t definition = std::hash<std::string_view>{}(nameDef.Definition);
    return name ^ (definition + 0x9E3779B97F4A7C15u + (name << 6) + (name >> 2));
}

std::size_t EntryKeyIndex::SlotOf(NameDef nameDef, std::uint64_t hash) const {
    const std::size_t mask = m_Table.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_Table[at];
        if (slot.First < 0)
            return at;
        // The hash only spares text comparisons; equal hashes with different texts go on to the
        // next slot.
        if (slot.Hash == hash) {
            const BINEntry& entry = *m_Entries[static_cast<std::size_t>(slot.First)];
            if (entry.Name() == nameDef.Name && entry.Definition() == nameDef.Definition)
                return at;
        }
    }
}

EntryKey EntryKeyIndex::KeyOf(std::int32_t index) const {
    const BINEntry& entry = Entry(index);
    return {entry.Name(), entry.Definition(), m_Occurrence[index]};
}

std::int32_t EntryKeyIndex::Find(NameDef nameDef, std::uint32_t occurrence) const {
    const Slot& slot = m_Table[SlotOf(nameDef, HashOf(nameDef))];
    if (slot.First < 0 || occurrence == 0)
        return slot.First;
    if (slot.Later < 0)
        return -1;
    // Occurrence 1 is later[0]; a number past the end of the list gives -1.
    const auto& later = m_Later[static_cast<std::size_t>(slot.Later)];
    return occurrence <= later.size() ? later[occurrence - 1] : -1;
}

EntryKey KeyAfter(const EntryChange& change) {
    return {change.Name.value_or(change.Entry.Name),
            change.Definition.value_or(change.Entry.Definition),
            change.NewOccurrence.value_or(change.Entry.Occurrence)};
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    // Records are at most a few KiB, but data set in memory may be longer than one call takes.
    std::uint32_t crc = 0;
    constexpr std::size_t step = std::numeric_limits<std::int32_t>::max();
    // Each piece continues from the CRC of those before it, so the result equals that of a single
    // pass; empty input gives 0.
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t length = std::min(step, bytes.size() - at);
        crc = Data::ZLib::CRC32(crc, bytes.data() + at, static_cast<std::int32_t>(length));
    }
    return crc;
}

} // namespace Morvane::BIN::detail
