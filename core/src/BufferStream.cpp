/*
 * Reads and writes little-endian values and strings through one cursor, m_iIndex, over a byte
 * buffer in memory. The buffer is either borrowed from the caller or owned through m_Owned, and
 * m_pucBuffer points to whichever is in use. Typed readers and writers go through Read and Write
 * or check Remaining themselves, so the cursor may stand outside the buffer between calls. Growth
 * happens only in Write, which moves the contents to an owned block and can change the buffer's
 * address.
 */
#include <Morvane/CLRCore/BufferStream.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace Morvane::CLRCore {

namespace {
std::unique_ptr<std::uint8_t[]> Allocate(std::int32_t size) {
    return std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
}
} // namespace

BufferStream::BufferStream() : m_Owned(Allocate(BUFFER_GROW)) {
    m_pucBuffer = m_Owned.get();
    m_iLength = BUFFER_GROW;
}

// The memory stays the caller's and must outlive its use here, as m_Owned remains empty. A null
// pointer or a negative length gives length 0, so reads find nothing.
BufferStream::BufferStream(std::uint8_t* pBuffer, std::int32_t iLength)
    : m_pucBuffer(pBuffer), m_iLength(pBuffer != nullptr && iLength > 0 ? iLength : 0) {}

BufferStream::BufferStream(FileStream& file) {
    const std::int64_t length = file.Length();
    // Checked before the cast, because lengths and the cursor are 32-bit signed and a larger value
    // would not survive narrowing.
    if (length > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("BufferStream: " + file.Path().string() + " is larger than 2 GiB");
    m_iLength = static_cast<std::int32_t>(length);
    m_Owned = Allocate(m_iLength);
    m_pucBuffer = m_Owned.get();
    m_bNew = true;
    // The length is that of the whole file but reading starts at the file's current position, so
    // the contents fill the buffer only when the file stands at its start.
    FileControl::Read(file, m_pucBuffer, static_cast<std::uint32_t>(m_iLength));
}

BufferStream::~BufferStream() {
    std::cout << "BufferStream::Destructor\n";
    Close();
}

// Frees only an owned buffer; borrowed memory is just forgotten. With the cursor at -1, reads find
// nothing and Write throws until Seek sets a position that is not negative.
void BufferStream::Close() {
    m_Owned.reset();
    m_pucBuffer = nullptr;
    m_iLength = 0;
    m_iIndex = -1;
}

// Gives 0 for a closed buffer and for a cursor before the start or at or past the end, so callers
// need no separate range check.
std::int32_t BufferStream::Remaining() const {
    if (m_pucBuffer == nullptr || m_iIndex < 0 || m_iIndex >= m_iLength)
        return 0;
    return m_iLength - m_iIndex;
}

// Copies what is left when fewer than iCount bytes remain: with 3 left and 8 asked for, it copies
// 3, moves the cursor by 3 and returns 3.
std::int32_t BufferStream::Read(void* pData, std::int32_t iCount) {
    if (iCount <= 0)
        return 0;
    const std::int32_t count = std::min(iCount, Remaining());
    if (count == 0)
        return 0;
    std::memcpy(pData, m_pucBuffer + m_iIndex, static_cast<std::size_t>(count));
    m_iIndex += count;
    return count;
}

std::int8_t BufferStream::ReadChar() {
    if (Remaining() < 1)
        throw std::out_of_range("BufferStream::ReadChar: the cursor is not inside the buffer");
    return static_cast<std::int8_t>(m_pucBuffer[m_iIndex++]);
}

// Builds the value from the lowest byte up, whatever the machine's byte order. Bytes that Read
// could not supply stay zero: with only 34 12 left, the result is 0x1234.
std::uint32_t BufferStream::ReadUInt32() {
    std::uint8_t bytes[4] = {};
    Read(bytes, 4);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::unique_ptr<char[]> BufferStream::ReadZString() {
    const std::int32_t remaining = Remaining();
    const void* zero =
        remaining > 0 ? std::memchr(m_pucBuffer + m_iIndex, 0, static_cast<std::size_t>(remaining))
                      : nullptr;
    if (zero == nullptr)
        throw std::out_of_range(
            "BufferStream::ReadZString: no terminating zero byte before the end of the buffer");
    // Counts the terminator too, so that Read copies it and leaves the cursor after it: "ab" gives
    // size 3.
    const auto size = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero) -
                                                (m_pucBuffer + m_iIndex)) +
                      1;
    auto text = std::make_unique<char[]>(static_cast<std::size_t>(size));
    Read(text.get(), size);
    return text;
}

// Reads a 32-bit length, then that many bytes, and adds the terminator that the data does not
// carry.
std::unique_ptr<char[]> BufferStream::ReadString() {
    const std::int32_t start = m_iIndex;
    if (Remaining() < 4)
        throw std::out_of_range("BufferStream::ReadString: no room for the length");
    const std::uint32_t length = ReadUInt32();
    // Compared unsigned, so a length of 0x80000000 or more is refused here and the cast to a
    // signed count below cannot turn negative. The cursor goes back to the length field before the
    // throw.
    if (length > static_cast<std::uint32_t>(Remaining())) {
        m_iIndex = start;
        throw std::out_of_range("BufferStream::ReadString: the length " + std::to_string(length) +
                                " runs past the end of the buffer");
    }
    auto text = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
    Read(text.get(), static_cast<std::int32_t>(length));
    text[length] = '\0';
    return text;
}

std::string BufferStream::MReadZString() {
    // The temporary array lives until the end of the full expression, so the pointer stays valid
    // during the conversion.
    return detail::AnsiToUtf8(ReadZString().get());
}

std::string BufferStream::MReadString() {
    return detail::AnsiToUtf8(ReadString().get());
}

std::int32_t BufferStream::Write(const void* pData, std::int32_t iCount) {
    if (iCount <= 0)
        return 0;
    if (m_iIndex < 0)
        throw std::out_of_range("BufferStream::Write: the cursor is before the buffer");
    // Subtracting from the maximum keeps the test itself from overflowing, and also covers the
    // BUFFER_GROW added to the new size.
    if (iCount > std::numeric_limits<std::int32_t>::max() - BUFFER_GROW - m_iIndex)
        throw std::length_error("BufferStream::Write: the buffer would pass 2 GiB");
    // Grows on an exact fit as well: at index 10, writing 4 bytes into a buffer of 14 allocates 14
    // plus BUFFER_GROW. A borrowed buffer is replaced by an owned copy here, so later writes no
    // longer reach the caller's memory.
    if (m_iIndex + iCount >= m_iLength) {
        const std::int32_t size = m_iIndex + BUFFER_GROW + iCount;
        auto grown = Allocate(size); // zero-filled, so a gap left by Seek reads as zeros
        if (m_pucBuffer != nullptr && m_iLength > 0)
            std::memcpy(grown.get(), m_pucBuffer, static_cast<std::size_t>(m_iLength));
        m_Owned = std::move(grown); // releases the old buffer only when it was ours
        m_pucBuffer = m_Owned.get();
        m_iLength = size;
    }
    std::memcpy(m_pucBuffer + m_iIndex, pData, static_cast<std::size_t>(iCount));
    m_iIndex += iCount;
    return iCount;
}

std::int32_t BufferStream::WriteZString(const char* pszString) {
    return Write(pszString, static_cast<std::int32_t>(std::strlen(pszString) + 1));
}

std::int32_t BufferStream::WriteUInt32(std::uint32_t uiValue) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(uiValue), static_cast<std::uint8_t>(uiValue >> 8),
        static_cast<std::uint8_t>(uiValue >> 16), static_cast<std::uint8_t>(uiValue >> 24)};
    return Write(bytes, 4);
}

std::int32_t BufferStream::WriteFloat(float fValue) {
    std::uint32_t bits;
    // Copying the bits avoids reading a float through an integer pointer, which the language does
    // not allow; 1.0f is stored as 00 00 80 3F.
    std::memcpy(&bits, &fValue, 4);
    return WriteUInt32(bits);
}

// Takes any value, even outside the buffer; the next read or write decides what that position
// means.
void BufferStream::Seek(std::int32_t iOffset) {
    m_iIndex = iOffset;
}

void BufferStream::Ignore(std::int32_t iCount) {
    // Added in 64 bits so that the range test sees the true sum. A negative count moves the cursor
    // back.
    const std::int64_t next = static_cast<std::int64_t>(m_iIndex) + iCount;
    if (next > std::numeric_limits<std::int32_t>::max() ||
        next < std::numeric_limits<std::int32_t>::min())
        throw std::out_of_range("BufferStream::Ignore: the cursor would overflow");
    m_iIndex = static_cast<std::int32_t>(next);
}

} // namespace Morvane::CLRCore
