/*
 * Serves directory reads from a window of file data, tracking its own position as window start
 * plus cursor. Read and Skip pass through Require, so damaged lengths throw before anything is
 * copied or the position moves. Code that uses the file directly in between needs SyncFile before
 * it and FollowFile after it.
 */
#include "DirectoryCursor.h"

#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Morvane::BBB::internal {

DirectoryCursor::DirectoryCursor(CLRCore::FileStream& file, std::size_t windowSize)
    : m_File(file), m_Length(static_cast<std::uint64_t>(file.Length())), m_Window(windowSize),
      m_WindowStart(static_cast<std::uint64_t>(file.Position())) {}

void DirectoryCursor::Require(std::uint64_t count, std::string_view field) const {
    // FollowFile may set a position beyond the end; the test keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t left = m_Length > Position() ? m_Length - Position() : 0;
    if (count > left)
        CLRCore::detail::ThrowFormatError(m_File.Path(), Position(),
                                          std::string(field) + " runs past the end (needs " +
                                              std::to_string(count) + " bytes, " +
                                              std::to_string(left) + " left)");
}

void DirectoryCursor::Fill(std::string_view field) {
    // Position() depends on the cursor, so it is taken before the reset. With the fill at zero, a
    // failed read leaves an empty window at the same position.
    m_WindowStart = Position();
    m_Cursor = 0;
    m_WindowFill = 0;
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_Window.size(), m_Length - m_WindowStart));
    m_File.SetPosition(static_cast<std::int64_t>(m_WindowStart));
    const std::uint32_t got = CLRCore::FileControl::Read(m_File, m_Window.data(), wanted);
    if (got != wanted)
        CLRCore::detail::ThrowFormatError(m_File.Path(), m_WindowStart,
                                          std::string(field) +
                                              ": the read came up short (the file shrank)");
    m_WindowFill = got;
}

void DirectoryCursor::Read(std::span<std::uint8_t> destination, std::string_view field) {
    Require(destination.size(), field);
    std::size_t done = 0;
    while (done < destination.size()) {
        if (m_Cursor == m_WindowFill)
            Fill(field);
        // A 10-byte read with 4 bytes left in the window copies 4, refills, then copies 6.
        const std::size_t count = std::min(destination.size() - done, m_WindowFill - m_Cursor);
        std::memcpy(destination.data() + done, m_Window.data() + m_Cursor, count);
        m_Cursor += count;
        done += count;
    }
}

void DirectoryCursor::Skip(std::uint64_t count, std::string_view field) {
    Require(count, field);
    if (count <= m_WindowFill - m_Cursor) {
        m_Cursor += static_cast<std::size_t>(count);
        return;
    }
    m_WindowStart = Position() + count; // past the window: the next read refills
    m_Cursor = 0;
    m_WindowFill = 0;
}

void DirectoryCursor::SyncFile() {
    m_File.SetPosition(static_cast<std::int64_t>(Position()));
}

void DirectoryCursor::FollowFile() {
    const auto position = static_cast<std::uint64_t>(m_File.Position());
    // With 50 bytes held from offset 100, positions 100 to 150 keep the window; at 150 the next
    // read refills.
    if (position >= m_WindowStart && position - m_WindowStart <= m_WindowFill) {
        m_Cursor = static_cast<std::size_t>(position - m_WindowStart);
        return;
    }
    m_WindowStart = position;
    m_Cursor = 0;
    m_WindowFill = 0;
}

} // namespace Morvane::BBB::internal
