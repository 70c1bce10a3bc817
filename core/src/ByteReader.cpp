#include <Morvane/CLRCore/detail/ByteReader.h>

#include <string>

namespace Morvane::CLRCore::detail {

void ByteReader::Fail(std::uint64_t offset, std::string_view what) const {
    ThrowFormatError(m_File, m_Base + offset, what);
}

void ByteReader::Require(std::uint64_t count, std::string_view field) const {
    if (count > Remaining())
        Fail(std::string(field) + " runs past the end (needs " + std::to_string(count) +
             " bytes, " + std::to_string(Remaining()) + " left)");
}

void ByteReader::Seek(std::uint64_t position, std::string_view field) {
    if (position > m_Bytes.size())
        Fail(std::string(field) + " " + std::to_string(position) + " lies past the end (size " +
             std::to_string(m_Bytes.size()) + ")");
    m_Position = static_cast<std::size_t>(position);
}

void ByteReader::Skip(std::uint64_t count, std::string_view field) {
    Require(count, field);
    m_Position += static_cast<std::size_t>(count);
}

std::span<const std::uint8_t> ByteReader::Take(std::uint64_t count, std::string_view field) {
    Require(count, field);
    const auto taken = m_Bytes.subspan(m_Position, static_cast<std::size_t>(count));
    m_Position += static_cast<std::size_t>(count);
    return taken;
}

void ByteReader::Copy(std::span<std::uint8_t> destination, std::string_view field) {
    const auto source = Take(destination.size(), field);
    if (!source.empty())
        std::memcpy(destination.data(), source.data(), source.size());
}

std::span<const std::uint8_t> ByteReader::ZString(std::string_view field, std::size_t maxLength) {
    const std::size_t window = maxLength < Remaining() ? maxLength + 1 : Remaining();
    const auto* start = m_Bytes.data() + m_Position;
    const void* zero = window > 0 ? std::memchr(start, 0, window) : nullptr;
    if (zero == nullptr) {
        if (window == Remaining())
            Fail(std::string(field) + " has no terminating zero byte before the end");
        Fail(std::string(field) + " has no terminating zero byte within " +
             std::to_string(maxLength + 1) + " bytes");
    }
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
    const auto text = m_Bytes.subspan(m_Position, length);
    m_Position += length + 1;
    return text;
}

} // namespace Morvane::CLRCore::detail
