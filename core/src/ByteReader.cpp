/*
 * Reads bounds-checked bytes and strings from memory or from a file, where m_View is a window held
 * in m_Buffer. The cursor's position is m_ViewStart plus m_Cursor, and Window refills the view
 * when a request reaches beyond it. Because a refill reads ahead, the file usually stands further
 * on than the cursor; m_FileAt remembers where. Code that uses the file directly calls SyncFile
 * first and FollowFile afterwards.
 */
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/ByteReader.h>

#include <algorithm>
#include <limits>
#include <string>

namespace Morvane::CLRCore::detail {

// Starts at the file's current position with an empty view, so nothing is read until bytes are
// wanted. m_FileAt copies m_ViewStart, which must therefore be declared before it. A window size
// of 0 becomes 1.
ByteReader::ByteReader(FileStream& file, std::size_t windowSize)
    : m_ViewStart(static_cast<std::uint64_t>(file.Position())),
      m_Length(static_cast<std::uint64_t>(file.Length())), m_File(file.Path()), m_Stream(&file),
      m_FileAt(m_ViewStart), m_WindowSize(std::clamp<std::size_t>(
                                 windowSize, 1, std::numeric_limits<std::int32_t>::max())) {}

// m_Base is added only for the message; Seek and MoveTo work with positions that leave it out.
void ByteReader::Fail(std::uint64_t offset, std::string_view what) const {
    ThrowFormatError(m_File, m_Base + offset, what);
}

void ByteReader::Require(std::uint64_t count, std::string_view field) const {
    if (count > Remaining())
        Fail(std::string(field) + " runs past the end (needs " + std::to_string(count) +
             " bytes, " + std::to_string(Remaining()) + " left)");
}

void ByteReader::Window(std::uint64_t count, std::string_view field) {
    Require(count, field);
    if (count <= m_View.size() - m_Cursor)
        return; // always so in memory, where all bytes are in view
    FileStream& stream = Stream();
    const std::uint64_t start = Position();
    // Reads at least the window size but not past the end: at 100 in a file of 150 bytes, a
    // request for 10 with a window of 4096 reads 50.
    const std::uint64_t wanted =
        std::min(std::max<std::uint64_t>(m_WindowSize, count), m_Length - start);
    if (wanted > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail(std::string(field) + " of " + std::to_string(count) +
             " bytes is more than one read takes");
    if (m_Buffer.size() < wanted)
        m_Buffer.resize(static_cast<std::size_t>(wanted));
    if (m_FileAt != start)
        stream.SetPosition(static_cast<std::int64_t>(start));
    // If the read throws, the file's place is no longer known, and this value makes the next
    // refill set the position again.
    m_FileAt = UnknownPosition;
    const std::uint32_t got =
        FileControl::Read(stream, m_Buffer.data(), static_cast<std::uint32_t>(wanted));
    m_FileAt = start + got;
    if (got != wanted)
        Fail(start, std::string(field) + ": the read came up short (the file shrank)");
    // The view is changed only after a full read. The refill overwrites m_Buffer, so spans handed
    // out earlier from a file no longer hold their bytes.
    m_ViewStart = start;
    m_Cursor = 0;
    m_View = std::span(m_Buffer.data(), got);
}

void ByteReader::MoveTo(std::uint64_t position) {
    // The end of the view counts as inside: with a view of 50 bytes from 100, position 150 keeps
    // it with the cursor at 50, while 151 drops it.
    if (position >= m_ViewStart && position - m_ViewStart <= m_View.size()) {
        m_Cursor = static_cast<std::size_t>(position - m_ViewStart);
        return;
    }
    m_ViewStart = position; // outside the window: the next read fills one from here
    m_Cursor = 0;
    m_View = {};
}

void ByteReader::Seek(std::uint64_t position, std::string_view field) {
    if (position > m_Length)
        Fail(std::string(field) + " " + std::to_string(position) + " lies past the end (size " +
             std::to_string(m_Length) + ")");
    MoveTo(position);
}

void ByteReader::Skip(std::uint64_t count, std::string_view field) {
    Require(count, field);
    MoveTo(Position() + count);
}

// Returns a view, not a copy. When reading a file, use it before the next call that may refill the
// window.
std::span<const std::uint8_t> ByteReader::Take(std::uint64_t count, std::string_view field) {
    if (count > m_View.size() - m_Cursor)
        Window(count, field); // in memory: throws, as the count runs past the end
    const auto taken = m_View.subspan(m_Cursor, static_cast<std::size_t>(count));
    m_Cursor += static_cast<std::size_t>(count);
    return taken;
}

void ByteReader::Copy(std::span<std::uint8_t> destination, std::string_view field) {
    // Checked for the whole destination first, so a request past the end fails before any byte is
    // copied.
    Require(destination.size(), field);
    std::size_t done = 0;
    while (done < destination.size()) {
        // Refilling piece by piece lets the destination be larger than the window: 10 bytes with 4
        // in view and a window of 4 are copied as 4, 4 and 2.
        if (m_Cursor == m_View.size())
            Window(1, field);
        const std::size_t count = std::min(destination.size() - done, m_View.size() - m_Cursor);
        std::memcpy(destination.data() + done, m_View.data() + m_Cursor, count);
        m_Cursor += count;
        done += count;
    }
}

std::span<const std::uint8_t> ByteReader::ZString(std::string_view field, std::size_t maxLength) {
    // One byte more than maxLength leaves room for the terminator. The comparison comes first, so
    // adding 1 cannot overflow.
    const std::uint64_t window =
        maxLength < Remaining() ? std::uint64_t{maxLength} + 1 : Remaining();
    if (window > m_View.size() - m_Cursor) // never in memory, where all bytes are in view
        Window(window, field);
    const auto* start = m_View.data() + m_Cursor;
    const void* zero =
        window > 0 ? std::memchr(start, 0, static_cast<std::size_t>(window)) : nullptr;
    if (zero == nullptr) {
        if (window == Remaining())
            Fail(std::string(field) + " has no terminating zero byte before the end");
        Fail(std::string(field) + " has no terminating zero byte within " +
             std::to_string(std::uint64_t{maxLength} + 1) + " bytes");
    }
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
    const auto text = m_View.subspan(m_Cursor, length);
    // Steps over the terminator, which the returned span leaves out: "ab" yields 2 bytes and moves
    // the cursor by 3.
    m_Cursor += length + 1;
    return text;
}

FileStream& ByteReader::Stream() const {
    if (m_Stream == nullptr)
        throw std::logic_error("ByteReader: the cursor reads memory, not a file");
    return *m_Stream;
}

// Takes the file back from the read-ahead to the cursor: after a window of 50 bytes from 100 with
// 10 consumed, it moves from 150 to 110.
void ByteReader::SyncFile() {
    FileStream& stream = Stream();
    if (m_FileAt != Position())
        stream.SetPosition(static_cast<std::int64_t>(Position()));
    m_FileAt = Position();
}

// Adopts the position that direct use of the file left behind; the window is kept if it still
// covers it.
void ByteReader::FollowFile() {
    m_FileAt = static_cast<std::uint64_t>(Stream().Position());
    MoveTo(m_FileAt);
}

} // namespace Morvane::CLRCore::detail
