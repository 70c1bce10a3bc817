#include "ArchiveLayout.h"

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>
#include <span>
#include <typeinfo>
#include <vector>

namespace Morvane::BBB {

using CLRCore::FileStream;
using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;
namespace detail = CLRCore::detail;

namespace {
/// Window of a ReadHeader call on its own: one record rarely needs more.
constexpr std::size_t SingleRecordWindow = 4096;

/// Reads `length` bytes of 8-bit text and converts the part before the first zero byte.
/// The length is checked against the file before anything is allocated.
std::string ReadText(ByteReader& cursor, std::uint32_t length, const char* field) {
    if (length == 0)
        return {};
    const std::string what = std::string(field) + " " + std::to_string(length);
    cursor.Require(length, what);
    std::uint8_t small[256];
    std::vector<std::uint8_t> large;
    std::span<std::uint8_t> bytes(small, std::min<std::size_t>(length, sizeof small));
    if (length > sizeof small) {
        large.resize(length);
        bytes = large;
    }
    cursor.Copy(bytes, what);
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return detail::AnsiToUtf8(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}
} // namespace

BBBEntry::BBBEntry() = default;
BBBEntry::~BBBEntry() = default;

std::uint32_t BBBEntry::FileSize() const {
    return LoadLE<std::uint32_t>(m_Header, internal::FileSizeAt);
}
std::uint32_t BBBEntry::FileOffset() const {
    return LoadLE<std::uint32_t>(m_Header, internal::FileOffsetAt);
}

/*
 * Entry record, little-endian; N is NameLength, D is DevNameLength:
 *
 *   offset    width    field
 *   0         12       not interpreted
 *   12        4        FileSize       length of the stored file's data
 *   16        4        FileOffset     absolute offset of the data
 *   20        4        not interpreted
 *   24        4        NameLength
 *   28        N        name, 8-bit text without terminator (a zero byte ends it early)
 *   28+N      8        two values, dropped
 *   36+N      4        DevNameLength
 *   40+N      D        dev file name, 8-bit text without terminator
 *   40+N+D    4        ExtraSize
 *   44+N+D    ExtraSize  extra block, handed to ReadHeaderExtra
 */
void BBBEntry::ReadHeader(FileStream& file) {
    ByteReader cursor(file, SingleRecordWindow);
    ReadHeader(cursor);
    cursor.SyncFile();
}

void BBBEntry::ReadHeader(ByteReader& cursor) {
    m_HeaderOffset = static_cast<std::uint32_t>(cursor.Position());
    cursor.Copy(m_Header, "entry record");
    m_FileName = ReadText(cursor, LoadLE<std::uint32_t>(m_Header, internal::NameLengthAt),
                          "entry name of NameLength");

    cursor.Require(internal::MiddleSize, "entry record after the name");
    cursor.Skip(internal::DevNameLengthAt, "entry record after the name");
    m_DevFileName = ReadText(cursor, cursor.U32("DevNameLength"), "dev file name of DevNameLength");

    const std::uint32_t size = cursor.U32("ExtraSize");
    const std::string field = "extra block of ExtraSize " + std::to_string(size);
    cursor.Require(size, field);
    if (typeid(*this) == typeid(BBBEntry)) {
        cursor.Skip(size, field); // the base hook only skips: no need to move the file
    } else {
        cursor.SyncFile();
        ReadHeaderExtra(cursor.Stream(), size);
        cursor.FollowFile();
    }
}

void BBBEntry::ReadHeaderExtra(FileStream& file, std::uint32_t size) {
    file.SetPosition(file.Position() + static_cast<std::int64_t>(size));
}

} // namespace Morvane::BBB
