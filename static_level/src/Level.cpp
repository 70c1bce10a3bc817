/*
 * Edits a level's flora records by position and turns the level into the bytes of an archive
 * block. The editing methods check their indices before touching the list, so a refused call
 * changes nothing. Block then writes the kept fields, the count and the records in list order, the
 * layout that ReadBlockStart expects.
 */
#include <Morvane/CLRCore/detail/ByteWriter.h>
#include <Morvane/STB/Level.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace Morvane::STB {

namespace {
[[noreturn]] void OutOfRange(const char* operation, std::int32_t index, std::int32_t count) {
    throw std::out_of_range(std::string("Level::") + operation + ": index " +
                            std::to_string(index) + " outside the " + std::to_string(count) +
                            " flora records");
}
} // namespace

Level::Level() = default;
Level::~Level() = default;

// Shares the const overload's range check; the cast is sound because this object is not const
// here.
STB::Flora& Level::Flora(std::int32_t index) {
    return const_cast<STB::Flora&>(static_cast<const Level&>(*this).Flora(index));
}

const STB::Flora& Level::Flora(std::int32_t index) const {
    if (index < 0 || index >= FloraCount())
        OutOfRange("Flora", index, FloraCount());
    return m_Flora[static_cast<std::size_t>(index)];
}

void Level::AddFlora(const STB::Flora& flora) {
    m_Flora.push_back(flora);
}

void Level::InsertFlora(std::int32_t index, const STB::Flora& flora) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > FloraCount())
        OutOfRange("InsertFlora", index, FloraCount());
    m_Flora.insert(m_Flora.begin() + index, flora);
}

void Level::RemoveFlora(std::int32_t index) {
    if (index < 0 || index >= FloraCount())
        OutOfRange("RemoveFlora", index, FloraCount());
    m_Flora.erase(m_Flora.begin() + index);
}

void Level::MoveFlora(std::int32_t from, std::int32_t to) {
    if (from < 0 || from >= FloraCount())
        OutOfRange("MoveFlora", from, FloraCount());
    if (to < 0 || to >= FloraCount())
        OutOfRange("MoveFlora", to, FloraCount());
    // The target is the record's final index, and those between shift by one. With A B C D, moving
    // 0 to 2 gives B C A D, and 3 to 1 gives A D B C; equal indices change nothing.
    const auto first = m_Flora.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

std::vector<std::uint8_t> Level::Block() const {
    // Checked before the cast below, which would otherwise wrap the count silently.
    if (m_Flora.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a level of " + std::to_string(m_Flora.size()) +
                                " flora records holds more than FloraCount can count");
    CLRCore::detail::ByteWriter out;
    out.Reserve(BlockStartSize + m_Flora.size() * STB::Flora::RecordSize);
    out.Bytes(m_Fields).U32(static_cast<std::uint32_t>(m_Flora.size()));
    for (const STB::Flora& flora : m_Flora)
        out.Bytes(flora.Bytes());
    return out.Take();
}

} // namespace Morvane::STB
