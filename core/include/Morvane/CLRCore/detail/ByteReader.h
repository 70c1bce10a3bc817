#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Morvane::CLRCore::detail {

/// The value of type T stored little-endian at `at` in `bytes` (the files' order and this
/// machine's). A field that does not lie inside `bytes` is the caller's mistake, not the
/// file's: std::out_of_range.
template <class T> T LoadLE(std::span<const std::uint8_t> bytes, std::size_t at) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (sizeof(T) > bytes.size() || at > bytes.size() - sizeof(T))
        throw std::out_of_range("LoadLE: a field past the end of its record");
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

/// Stores `value` little-endian at `at` in `bytes`; std::out_of_range outside them.
template <class T> void StoreLE(std::span<std::uint8_t> bytes, std::size_t at, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (sizeof(T) > bytes.size() || at > bytes.size() - sizeof(T))
        throw std::out_of_range("StoreLE: a field past the end of its record");
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

/// The one cursor over untrusted bytes: it checks every read against the end and throws
/// CLRCore::FormatError naming the file, the offset and the field when a read would pass
/// it. It has two back ends:
///
/// - a span of memory, all of it in view;
/// - a file read in windows (an archive's directory, a level table): the cursor starts at
///   the file's position and reads a window of many fields with one read, so that a field
///   costs no system call. Its end is the file's length when the cursor was made. Its
///   position runs ahead of the file's; SyncFile hands it to the file and FollowFile takes
///   it back (around a hook that reads from the file itself).
///
/// Positions are offsets in the bytes (the file's offsets for a file). In messages they
/// are counted from the start of the file: `base` is the file offset of the first byte of
/// `bytes` (non-zero for a cursor over part of a file).
class MORVANE_CLRCORE_API ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::filesystem::path file,
               std::uint64_t base = 0)
        : m_View(bytes), m_Length(bytes.size()), m_File(std::move(file)), m_Base(base) {}
    /// A cursor over `file` from its position, reading windows of `windowSize` bytes.
    ByteReader(FileStream& file, std::size_t windowSize);
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    ByteReader(ByteReader&&) = default;
    ByteReader& operator=(ByteReader&&) = default;

    std::uint64_t Position() const { return m_ViewStart + m_Cursor; }
    std::uint64_t Size() const { return m_Length; }
    std::uint64_t Remaining() const {
        return m_Length > Position() ? m_Length - Position() : 0; // a file may start past its end
    }
    const std::filesystem::path& File() const { return m_File; }

    /// Moves to `position` (the end itself allowed); throws past the end.
    void Seek(std::uint64_t position, std::string_view field);
    void Skip(std::uint64_t count, std::string_view field);
    /// Throws unless `count` more bytes are there.
    void Require(std::uint64_t count, std::string_view field) const;

    std::uint8_t U8(std::string_view field) { return Fixed<std::uint8_t>(field); }
    std::uint16_t U16(std::string_view field) { return Fixed<std::uint16_t>(field); }
    std::uint32_t U32(std::string_view field) { return Fixed<std::uint32_t>(field); }
    std::int32_t I32(std::string_view field) { return Fixed<std::int32_t>(field); }
    float F32(std::string_view field) { return Fixed<float>(field); }

    /// The next `count` bytes, in place: valid while the cursor lives (from a file: until
    /// its next read).
    std::span<const std::uint8_t> Take(std::uint64_t count, std::string_view field);
    /// Copies the next `destination.size()` bytes (checked first: nothing is read when they
    /// are not all there).
    void Copy(std::span<std::uint8_t> destination, std::string_view field);
    /// The bytes up to the next zero byte, which must come within `maxLength` bytes (the
    /// zero not counted) and before the end; the cursor moves past the zero. In place, as
    /// Take.
    std::span<const std::uint8_t> ZString(std::string_view field, std::size_t maxLength = SIZE_MAX);

    /// From a file: the file (std::logic_error for a cursor over memory).
    FileStream& Stream() const;
    /// From a file: sets the file's position to the cursor's.
    void SyncFile();
    /// From a file: sets the cursor's position to the file's, keeping the window when it
    /// still holds it.
    void FollowFile();

    /// Throws the damaged-file error at the current position (or at `offset`, a position
    /// of this cursor).
    [[noreturn]] void Fail(std::string_view what) const { Fail(Position(), what); }
    [[noreturn]] void Fail(std::uint64_t offset, std::string_view what) const;

private:
    template <class T> T Fixed(std::string_view field) {
        if (sizeof(T) > m_View.size() - m_Cursor)
            Window(sizeof(T), field);
        T value;
        std::memcpy(&value, m_View.data() + m_Cursor, sizeof(T)); // files are little-endian
        m_Cursor += sizeof(T);
        return value;
    }
    /// Makes the next `count` bytes (checked against the end) lie in the view: from a file
    /// by reading a window from the position on; from memory they always do.
    void Window(std::uint64_t count, std::string_view field);
    /// Moves to `position`, inside the end, keeping the view when it holds it.
    void MoveTo(std::uint64_t position);

    std::span<const std::uint8_t> m_View; ///< the bytes in view: all of them, or a window
    std::uint64_t m_ViewStart = 0;        ///< position of m_View[0]
    std::size_t m_Cursor = 0;             ///< position inside the view (may equal its size)
    std::uint64_t m_Length;
    std::filesystem::path m_File;
    std::uint64_t m_Base = 0;
    static constexpr std::uint64_t UnknownPosition = UINT64_MAX;
    FileStream* m_Stream = nullptr; ///< the file of a windowed cursor
    /// Where the cursor's own reads left the file, so that a read that follows on needs no
    /// seek: only a hook between SyncFile and FollowFile moves the file meanwhile.
    std::uint64_t m_FileAt = UnknownPosition;
    std::vector<std::uint8_t> m_Buffer; ///< its window
    std::size_t m_WindowSize = 0;
};

} // namespace Morvane::CLRCore::detail
