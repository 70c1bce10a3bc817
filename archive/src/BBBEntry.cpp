#include "DirectoryCursor.h"

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <typeinfo>
#include <vector>

namespace Morvane::BBB {

using CLRCore::FileStream;
namespace detail = CLRCore::detail;

namespace {
/// Window of a ReadHeader call on its own: one record rarely needs more.
constexpr std::size_t SingleRecordWindow = 4096;

std::uint32_t LoadU32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4); // files are little-endian
    return value;
}

/// Reads `length` bytes of 8-bit text and converts the part before the first zero byte.
/// The length is checked against the file before anything is allocated.
std::string ReadText(internal::DirectoryCursor& cursor, std::uint32_t length, const char* field) {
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
    cursor.Read(bytes, what);
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return detail::AnsiToUtf8(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}
} // namespace

BBBEntry::BBBEntry() = default;
BBBEntry::~BBBEntry() = default;

std::uint32_t BBBEntry::FileSize() const {
    return LoadU32(m_Header.data() + 12);
}
std::uint32_t BBBEntry::FileOffset() const {
    return LoadU32(m_Header.data() + 16);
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
    internal::DirectoryCursor cursor(file, SingleRecordWindow);
    ReadHeader(cursor);
    cursor.SyncFile();
}

void BBBEntry::ReadHeader(internal::DirectoryCursor& cursor) {
    m_HeaderOffset = static_cast<std::uint32_t>(cursor.Position());
    cursor.Read(m_Header, "entry record");
    m_FileName = ReadText(cursor, LoadU32(m_Header.data() + 24), "entry name of NameLength");

    std::uint8_t middle[12]; // the two dropped values and DevNameLength
    cursor.Read(middle, "entry record after the name");
    m_DevFileName = ReadText(cursor, LoadU32(middle + 8), "dev file name of DevNameLength");

    std::uint8_t extraSize[4];
    cursor.Read(extraSize, "ExtraSize");
    const std::uint32_t size = LoadU32(extraSize);
    const std::string field = "extra block of ExtraSize " + std::to_string(size);
    cursor.Require(size, field);
    if (typeid(*this) == typeid(BBBEntry)) {
        cursor.Skip(size, field); // the base hook only skips: no need to move the file
    } else {
        cursor.SyncFile();
        ReadHeaderExtra(cursor.File(), size);
        cursor.FollowFile();
    }
}

void BBBEntry::ReadHeaderExtra(FileStream& file, std::uint32_t size) {
    file.SetPosition(file.Position() + static_cast<std::int64_t>(size));
}

} // namespace Morvane::BBB
