#pragma once

// What the diff and the apply of patches share: the entries of a file by name, definition
// and occurrence, and the check of a record's data.

#include <Morvane/BIN/BINEntry.h>
#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/Patch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Morvane::BIN::detail {

/// A name and a definition, viewing the texts of an entry or a key.
struct NameDef {
    std::string_view Name;
    std::string_view Definition;
    friend bool operator==(const NameDef&, const NameDef&) = default;
};

/// The entries of a file as they are now, each with its key. The texts are viewed in the
/// entries, which the index holds: neither may be renamed while the index is used.
class EntryKeyIndex {
public:
    explicit EntryKeyIndex(const BINFile& file);

    std::int32_t Size() const { return static_cast<std::int32_t>(m_Entries.size()); }
    const BINEntry& Entry(std::int32_t index) const { return *m_Entries[index]; }
    const std::shared_ptr<BINEntry>& Shared(std::int32_t index) const { return m_Entries[index]; }
    std::uint32_t Occurrence(std::int32_t index) const { return m_Occurrence[index]; }
    EntryKey KeyOf(std::int32_t index) const;
    /// The position of the entry with that key; -1 when none has it.
    std::int32_t Find(NameDef nameDef, std::uint32_t occurrence) const;
    std::int32_t Find(const EntryKey& key) const {
        return Find({key.Name, key.Definition}, key.Occurrence);
    }

private:
    /// One name and definition in the open-addressing table: its first entry, and the
    /// later ones in m_Later[Later] when there are any.
    struct Slot {
        std::uint64_t Hash = 0;
        std::int32_t First = -1; ///< -1: an empty slot
        std::int32_t Later = -1;
    };
    static std::uint64_t HashOf(NameDef nameDef);
    /// The position in m_Table of the slot of `nameDef`: its own, or the empty one where it
    /// would go.
    std::size_t SlotOf(NameDef nameDef, std::uint64_t hash) const;

    std::vector<std::shared_ptr<BINEntry>> m_Entries;
    std::vector<std::uint32_t> m_Occurrence;
    std::vector<Slot> m_Table; ///< a power of two, at most half full
    std::vector<std::vector<std::int32_t>> m_Later;
};

/// The data of an entry, viewed.
inline std::span<const std::uint8_t> DataOf(const BINEntry& entry) {
    return {entry.GetData(), static_cast<std::size_t>(entry.Length())};
}

/// The key that the entry of `change` has in the changed database.
EntryKey KeyAfter(const EntryChange& change);

/// The CRC-32 of `bytes` (the compression layer's, from seed 0).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

} // namespace Morvane::BIN::detail
