#pragma once

#include <Morvane/STB/Export.h>
#include <Morvane/STB/Flora.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Morvane::STB {

class STBFile;

/// The flora records of one level, in file order, with the bytes of the level's block ahead
/// of them. It owns them and does not depend on the archive it was read from.
class MORVANE_STB_API Level {
public:
    /// The bytes of a level block ahead of FloraCount: the three level headers and the
    /// fields (Third, ThirdSize, ThirdOffset, ...), kept byte for byte when written back.
    static constexpr std::size_t BlockFieldsSize = 170;
    using BlockFields = std::array<std::uint8_t, BlockFieldsSize>;
    /// The size of a block's start: BlockFields, then FloraCount (u32).
    static constexpr std::size_t BlockStartSize = BlockFieldsSize + 4;

    /// A level with no flora and zeros in its block fields.
    Level();
    ~Level();

    /// The number of flora records.
    std::int32_t FloraCount() const { return static_cast<std::int32_t>(m_Flora.size()); }
    /// The flora at `index` in file order; throws std::out_of_range outside 0 to
    /// FloraCount() - 1.
    STB::Flora& Flora(std::int32_t index);
    const STB::Flora& Flora(std::int32_t index) const;

    /// Appends a flora record.
    void AddFlora(const STB::Flora& flora);
    /// Inserts a flora record before `index` (FloraCount() appends); throws std::out_of_range
    /// outside 0 to FloraCount(), the level unchanged.
    void InsertFlora(std::int32_t index, const STB::Flora& flora);
    /// Removes the flora record at `index`; throws std::out_of_range outside 0 to
    /// FloraCount() - 1, the level unchanged.
    void RemoveFlora(std::int32_t index);
    /// Moves the flora record at `from` to `to`, the records between shifting by one; throws
    /// std::out_of_range when either lies outside 0 to FloraCount() - 1, the level unchanged.
    void MoveFlora(std::int32_t from, std::int32_t to);
    /// Drops every flora record.
    void ClearFlora() { m_Flora.clear(); }

    /// The block's bytes ahead of FloraCount, as read (zeros for a new level).
    const BlockFields& Fields() const { return m_Fields; }
    void SetFields(const BlockFields& fields) { m_Fields = fields; }

    /// The level's block as STBWriter writes it: the fields, FloraCount, the records.
    /// Throws std::length_error for more flora than FloraCount can count.
    std::vector<std::uint8_t> Block() const;

    /// Same fields and same flora records in the same order.
    bool operator==(const Level& other) const {
        return m_Fields == other.m_Fields && m_Flora == other.m_Flora;
    }

private:
    friend class STBFile;

    void Reserve(std::size_t count) { m_Flora.reserve(count); }
    void Add(const STB::Flora& flora) { m_Flora.push_back(flora); }

    BlockFields m_Fields{};
    std::vector<STB::Flora> m_Flora;
};

} // namespace Morvane::STB
