#pragma once

#include <Morvane/BBB/Export.h>
#include <Morvane/CLRCore/FileStream.h>

#include <array>
#include <cstdint>
#include <string>

namespace Morvane::CLRCore::detail {
class ByteReader;
}
namespace Morvane::BBB::internal {
struct EntryRecord;
}

namespace Morvane::BBB {

/// One directory entry of an archive: the stored file's name, size and data position.
/// Derive from it (and return it from BBBFile::CreateEntry) to read the per-entry extra
/// block; the members are protected for that purpose.
class MORVANE_BBB_API BBBEntry {
public:
    /// Size of the fixed part of an entry record (BBBFileHeaderA).
    static constexpr std::size_t HeaderSize = 28;

    /// An entry with a zero-filled record and no names.
    BBBEntry();
    virtual ~BBBEntry();

    BBBEntry(const BBBEntry&) = delete;
    BBBEntry& operator=(const BBBEntry&) = delete;

    /// Reads one entry record at the file's position and leaves the file on the first byte
    /// after the record's extra block (ReadHeaderExtra consumes that block).
    /// Throws std::runtime_error naming the file, the offset and the field when a part of
    /// the record runs past the end of the file; the file is then left somewhere in the record.
    void ReadHeader(CLRCore::FileStream& file);

    /// The entry's name (UTF-8), which may hold folder parts separated by '\' or '/'.
    const std::string& FileName() const { return m_FileName; }
    /// Offset of the stored file's data in the archive.
    std::uint32_t FileOffset() const;
    /// Length of the stored file's data in bytes.
    std::uint32_t FileSize() const;

protected:
    /// Consumes the `size` bytes of the extra block that starts at the file's position; it
    /// is called only when those bytes lie inside the file. The base version skips them.
    /// An override must leave the file on the first byte after the block. ReadHeader calls
    /// it for its record; BBBFile::Open calls it once the whole directory is read, for each
    /// entry whose block is not empty (the next record starts after the block, whatever the
    /// override reads), and not at all for an archive opened from memory.
    virtual void ReadHeaderExtra(CLRCore::FileStream& file, std::uint32_t size);

    /// BBBFileHeaderA: 12 bytes not interpreted, FileSize (u32), FileOffset (u32), 4 bytes
    /// not interpreted, NameLength (u32).
    std::array<std::uint8_t, HeaderSize> m_Header{};
    std::string m_FileName;
    std::string m_DevFileName;
    /// Low 32 bits of the archive position at which the record starts.
    std::uint32_t m_HeaderOffset = 0;

private:
    friend class BBBFile;

    /// Where a record's extra block lies in the archive.
    struct ExtraBlock {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
    };
    /// Reads the record at the cursor into `record` (storage reused from record to record),
    /// extra block included, without calling ReadHeaderExtra: Open reads the whole
    /// directory so, then hands each entry's block to it.
    ExtraBlock ReadRecord(CLRCore::detail::ByteReader& cursor, internal::EntryRecord& record);
    /// Puts the file on the extra block and calls ReadHeaderExtra.
    void ReadExtra(CLRCore::FileStream& file, const ExtraBlock& extra);
};

} // namespace Morvane::BBB
