#include "DiagnosticStream.h"

#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/ContentManagement/ContentManager.h>
#include <Morvane/STB/Flora.h>

#include <iostream>
#include <stdexcept>
#include <string>

namespace Morvane::STB {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;
using CLRCore::detail::StoreLE;

namespace {
// Offsets in the record (the layout is below Read).
constexpr std::size_t GraphicsAt = 0; ///< three uint32 graphics ids
constexpr std::size_t RxAt = 28;      ///< X()
constexpr std::size_t RyAt = 32;      ///< Y()

/// The dump's lines of floats and of numbers, in the order written, with their offsets.
struct DumpLine {
    const char* m_Label;
    std::size_t m_At;
};
constexpr DumpLine FloatLines[] = {{"x", 12},    {"y", 16},    {"mx", 40}, {"my", 44},
                                   {"rx", RxAt}, {"ry", RyAt}, {"rz", 36}};
constexpr DumpLine NumberLines[] = {{"u1", 20}, {"ns", 48}, {"type", 52}};
constexpr DumpLine ByteLines[] = {{"u2", 56}, {"u3", 57}, {"u4", 58}, {"u5", 59}};

using Kind = FloraField::Kind;
constexpr FloraField RecordFields[] = {
    {"gfx1", 0, Kind::U32},        {"gfx2", 4, Kind::U32},  {"gfx3", 8, Kind::U32},
    {"x", 12, Kind::F32},          {"y", 16, Kind::F32},    {"u1", 20, Kind::U32},
    {"unused24", 24, Kind::Bytes}, {"rx", RxAt, Kind::F32}, {"ry", RyAt, Kind::F32},
    {"rz", 36, Kind::F32},         {"mx", 40, Kind::F32},   {"my", 44, Kind::F32},
    {"ns", 48, Kind::U32},         {"type", 52, Kind::U32}, {"u2", 56, Kind::U8},
    {"u3", 57, Kind::U8},          {"u4", 58, Kind::U8},    {"u5", 59, Kind::U8},
    {"unused60", 60, Kind::Bytes}};

std::size_t GraphicsOffset(std::int32_t index) {
    if (index < 0 || index > 2)
        throw std::out_of_range("Flora::GraphicsID: index " + std::to_string(index) +
                                " outside 0 to 2");
    return GraphicsAt + 4 * static_cast<std::size_t>(index);
}
} // namespace

Flora::Flora() = default;

std::span<const FloraField> Flora::Fields() {
    return RecordFields;
}

std::uint32_t Flora::GraphicsID(std::int32_t index) const {
    return LoadLE<std::uint32_t>(m_Header, GraphicsOffset(index));
}

void Flora::SetGraphicsID(std::int32_t index, std::uint32_t value) {
    StoreLE(std::span(m_Header), GraphicsOffset(index), value);
}

float Flora::X() const {
    return LoadLE<float>(m_Header, RxAt);
}
void Flora::SetX(float value) {
    StoreLE(std::span(m_Header), RxAt, value);
}
float Flora::Y() const {
    return LoadLE<float>(m_Header, RyAt);
}
void Flora::SetY(float value) {
    StoreLE(std::span(m_Header), RyAt, value);
}

/*
 * Flora record STBFloraHeader, 64 bytes, little-endian (label = dump line):
 *
 *   offset  width  field            offset  width  field
 *   0       4      gfx1 (u32)       32      4      ry (float), Y()
 *   4       4      gfx2 (u32)       36      4      rz (float)
 *   8       4      gfx3 (u32)       40      4      mx (float)
 *   12      4      x (float)        44      4      my (float)
 *   16      4      y (float)        48      4      ns (u32)
 *   20      4      u1 (u32)         52      4      type (u32)
 *   24      4      not interpreted  56..59 1 each  u2, u3, u4, u5 (u8)
 *   28      4      rx (float), X()  60      4      not interpreted
 */
void Flora::Read(CLRCore::FileStream& file) {
    ByteReader record(file, RecordSize);
    Read(record);
    record.SyncFile();
}

void Flora::Read(ByteReader& cursor) {
    cursor.Copy(m_Header, "flora record");

    std::ostream& out = std::cout;
    const internal::FloatFormat format(out);
    for (std::int32_t k = 0; k < 3; ++k) {
        const std::uint32_t id = GraphicsID(k);
        const ContentManagement::ContentObject* object =
            ContentManagement::ContentManager::Instance().FindEntry(
                ContentManagement::LinkDestination::Graphics, id);
        out << " gfx" << (k + 1) << ": " << internal::Decimal(id) << ' '
            << (object != nullptr ? object->Name() : std::string("?")) << '\n';
    }
    for (const DumpLine& line : FloatLines)
        out << ' ' << line.m_Label << ": " << LoadLE<float>(m_Header, line.m_At) << '\n';
    for (const DumpLine& line : NumberLines)
        out << ' ' << line.m_Label << ": "
            << internal::Decimal(LoadLE<std::uint32_t>(m_Header, line.m_At)) << '\n';
    for (const DumpLine& line : ByteLines)
        out << ' ' << line.m_Label << ": " << internal::Decimal(m_Header[line.m_At]) << '\n';
    out << '\n';
}

} // namespace Morvane::STB
