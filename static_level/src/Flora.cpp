#include "DiagnosticStream.h"

#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/ContentManagement/ContentManager.h>
#include <Morvane/STB/Flora.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace Morvane::STB {

namespace {
template <class T> T Load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T)); // files are little-endian
    return value;
}

std::size_t GraphicsOffset(std::int32_t index) {
    if (index < 0 || index > 2)
        throw std::out_of_range("Flora::GraphicsID: index " + std::to_string(index) +
                                " outside 0 to 2");
    return 4 * static_cast<std::size_t>(index);
}
} // namespace

Flora::Flora() = default;

std::uint32_t Flora::GraphicsID(std::int32_t index) const {
    return Load<std::uint32_t>(m_Header.data() + GraphicsOffset(index));
}

void Flora::SetGraphicsID(std::int32_t index, std::uint32_t value) {
    std::memcpy(m_Header.data() + GraphicsOffset(index), &value, 4);
}

float Flora::X() const {
    return Load<float>(m_Header.data() + 28);
}
void Flora::SetX(float value) {
    std::memcpy(m_Header.data() + 28, &value, 4);
}
float Flora::Y() const {
    return Load<float>(m_Header.data() + 32);
}
void Flora::SetY(float value) {
    std::memcpy(m_Header.data() + 32, &value, 4);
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
    CLRCore::detail::ReadRecord(file, m_Header, "flora record");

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
    const std::uint8_t* record = m_Header.data();
    const auto floatLine = [&](const char* label, std::size_t offset) {
        out << ' ' << label << ": " << Load<float>(record + offset) << '\n';
    };
    const auto numberLine = [&](const char* label, unsigned long value) {
        out << ' ' << label << ": " << internal::Decimal(value) << '\n';
    };
    floatLine("x", 12);
    floatLine("y", 16);
    floatLine("mx", 40);
    floatLine("my", 44);
    floatLine("rx", 28);
    floatLine("ry", 32);
    floatLine("rz", 36);
    numberLine("u1", Load<std::uint32_t>(record + 20));
    numberLine("ns", Load<std::uint32_t>(record + 48));
    numberLine("type", Load<std::uint32_t>(record + 52));
    numberLine("u2", record[56]);
    numberLine("u3", record[57]);
    numberLine("u4", record[58]);
    numberLine("u5", record[59]);
    out << '\n';
}

} // namespace Morvane::STB
