#pragma once

#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Morvane::BBB::internal {

/// A sequential, bounds-checked reader of an archive's directory that reads the file in
/// windows instead of one small read per field. Its position runs ahead of the file's;
/// SyncFile hands the position to the file (before a derived hook reads from it) and
/// FollowFile takes it back. Every read is checked against the file's length, taken when
/// the cursor is made, and a damaged directory raises std::runtime_error naming the file,
/// the offset and the field.
class DirectoryCursor {
public:
    DirectoryCursor(CLRCore::FileStream& file, std::size_t windowSize);

    CLRCore::FileStream& File() { return m_File; }
    std::uint64_t Position() const { return m_WindowStart + m_Cursor; }

    /// Throws unless `count` bytes lie between the position and the end of the file.
    void Require(std::uint64_t count, std::string_view field) const;
    /// Copies the next `destination.size()` bytes (checked first: nothing is read when
    /// they are not all there).
    void Read(std::span<std::uint8_t> destination, std::string_view field);
    /// Moves past the next `count` bytes.
    void Skip(std::uint64_t count, std::string_view field);

    /// Sets the file's position to the cursor's.
    void SyncFile();
    /// Sets the cursor's position to the file's, keeping the window when it still holds it.
    void FollowFile();

private:
    void Fill(std::string_view field);

    CLRCore::FileStream& m_File;
    std::uint64_t m_Length;
    std::vector<std::uint8_t> m_Window;
    std::uint64_t m_WindowStart = 0; ///< file offset of m_Window[0]
    std::size_t m_WindowFill = 0;    ///< bytes of the window that hold file data
    std::size_t m_Cursor = 0;        ///< position inside the window (may equal m_WindowFill)
};

} // namespace Morvane::BBB::internal
