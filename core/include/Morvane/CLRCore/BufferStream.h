#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Morvane::CLRCore {

/// A byte buffer in memory with one cursor: wraps the caller's memory, loads a whole file,
/// or starts empty and grows while it is written.
///
/// Bounds: nothing is ever read or written outside the buffer. Seek and Ignore accept any
/// value; Read then moves what lies between the cursor and the end (nothing when the
/// cursor is outside the buffer). ReadChar, ReadZString and ReadString throw
/// std::out_of_range and leave the cursor unchanged when the bytes they need are not all
/// inside the buffer; ReadUInt32 reads what remains (missing high bytes are zero). Write
/// grows the buffer behind the cursor (a gap left by Seek is zero-filled) and throws
/// std::out_of_range at a negative cursor (a closed stream included).
///
/// Ownership: the stream releases every buffer it allocated (at construction, at growth
/// or from a file) when it is closed or destroyed, and never the caller's memory.
class MORVANE_CLRCORE_API BufferStream {
public:
    static constexpr std::int32_t BUFFER_GROW = 4096;

    /// An empty stream with a buffer of BUFFER_GROW bytes.
    BufferStream();
    /// Wraps `iLength` bytes of the caller's memory without copying; the caller keeps it.
    BufferStream(std::uint8_t* pBuffer, std::int32_t iLength);
    /// Reads the file from its position with one raw read; the buffer's size is the file's
    /// length (std::length_error beyond 2 GiB). The file stays the caller's.
    explicit BufferStream(FileStream& file);
    /// Writes "BufferStream::Destructor" to standard output, then closes.
    virtual ~BufferStream();

    BufferStream(const BufferStream&) = delete;
    BufferStream& operator=(const BufferStream&) = delete;

    /// Releases the buffer if the stream allocated it; size 0, cursor -1.
    void Close();

    std::int32_t Read(void* pData, std::int32_t iCount);
    std::int8_t ReadChar();
    std::uint32_t ReadUInt32();
    /// The zero-terminated string at the cursor, zero included, in a new array.
    std::unique_ptr<char[]> ReadZString();
    /// A uint32 length n and n bytes, returned with a zero byte added.
    std::unique_ptr<char[]> ReadString();
    /// ReadZString / ReadString decoded from 8-bit text to UTF-8.
    std::string MReadZString();
    std::string MReadString();

    std::int32_t Write(const void* pData, std::int32_t iCount);
    std::int32_t WriteZString(const char* pszString);
    std::int32_t WriteUInt32(std::uint32_t uiValue);
    std::int32_t WriteFloat(float fValue);

    void Seek(std::int32_t iOffset);
    void Ignore(std::int32_t iCount);
    std::int32_t Tell() const { return m_iIndex; }
    std::int32_t GetWritten() const { return m_iIndex; }
    std::int32_t GetSize() const { return m_iLength; }
    /// The buffer itself; valid until the next growth or Close.
    std::uint8_t* GetData() const { return m_pucBuffer; }
    bool IsOpen() const { return m_pucBuffer != nullptr; }

protected:
    std::uint8_t* m_pucBuffer = nullptr;
    std::int32_t m_iIndex = 0;
    std::int32_t m_iLength = 0;
    bool m_bNew = false;

private:
    /// Bytes between the cursor and the end, 0 when the cursor is outside the buffer.
    std::int32_t Remaining() const;
    /// The buffer when the stream allocated it (released with the stream).
    std::unique_ptr<std::uint8_t[]> m_Owned;
};

} // namespace Morvane::CLRCore
