#pragma once

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/Script/Export.h>
#include <Morvane/Script/detail/Reading.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Script::detail {

enum class Encoding;

/// The lines of one script, read from its text in order. A line ends at LF, CR or CR LF;
/// text after the last break is a last line, and a text that ends with a break has no empty
/// line after it. The text comes from a file or from bytes in memory; both are cut into
/// lines alike, the bytes in memory where they are.
///
/// A file is read kReadChunk bytes at a time into one buffer, which holds the chunk and
/// the start of a line that the chunk before left unfinished; its lines are cut while the
/// chunk is still in the cache, and the file is closed once it is read. A fresh buffer the
/// size of the file would cost more than the parsing: the system clears each of its pages
/// first, and every byte would come from memory twice.
///
/// UTF-8 is read in place and checked block by block as the lines are cut. At the first
/// block that holds a sequence which is not valid UTF-8, and for the other encodings from
/// the start, the rest of the file is read whole and decoded (U+FFFD for each bad
/// sequence). A view of a line stays valid up to the next call of Next, or, once Keep was
/// called, until Release. Exported for the readers of other libraries that cut a script
/// into lines themselves, inlining Next in their own loop.
class MORVANE_SCRIPT_API LineReader {
public:
    /// A reader of the existing file `fileName`, opened for reading and writing (for reading
    /// only where the file or its mount is read-only) and read as the lines are taken. Throws
    /// std::filesystem::filesystem_error naming the path when it cannot be opened, and
    /// CLRCore::FormatError naming it for a file of 2 GiB or more.
    static std::unique_ptr<LineReader> OpenFile(const std::filesystem::path& fileName);
    /// A reader of `text` (see the constructor), `name` standing for its file in errors: a
    /// text of 2 GiB or more throws CLRCore::FormatError naming it.
    static std::unique_ptr<LineReader> OfText(std::span<const std::uint8_t> text,
                                              const std::filesystem::path& name);

    /// Reads `file` from its position, `size` bytes at most (the file's length when
    /// opened: a file that grows meanwhile is read as it was, one that shrinks up to its
    /// new end).
    LineReader(std::unique_ptr<CLRCore::FileStream> file, std::size_t size);
    /// Reads `text`, which must stay as it is while the reader lives: the lines of UTF-8
    /// text are views of it.
    explicit LineReader(std::span<const std::uint8_t> text);

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Sets `line` to the next line trimmed of white space (TrimWhiteSpace) and returns
    /// true, or returns false at the end of the text. Errors reading the file reach the
    /// caller.
    bool Next(std::string_view& line) {
        std::size_t end;
        if (m_Next != m_Count) [[likely]] {
            end = m_BatchStart + m_Ends[m_Next++];
        } else {
            end = EndInLaterBatch();
            if (end == kNoLine)
                return false;
        }
        const std::size_t start = m_Position; // where it is now that the text is in place
        m_Position = end + 1;
        if (m_LineNumber++ == 0) [[unlikely]]
            NoteFirstLineEnd(start, end);
        const char* const data = m_Data + start;
        std::size_t length = end - start;
        // A CR at the end is that of a CR LF (a lone CR is a break itself): white space,
        // which trimming would drop too.
        if (length != 0 && data[length - 1] == '\r')
            --length;
        line = std::string_view(data, length);
        // Most lines start and end with a printable ASCII character: no trimming to do.
        const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
        if (length != 0 && (!printable(data[0]) || !printable(data[length - 1])))
            line = TrimWhiteSpace(line);
        return true;
    }

    /// For a caller that cuts lines itself, out of text that it checks to be ASCII: the text
    /// from the next line on up to the end of the whole lines held, in place, in `begin` and
    /// `end`. False, with nothing set, before the first line (whose break Next notes) and for
    /// decoded text that holds replacements. The caller takes each line with TookLine and
    /// then calls LeaveWindow before Next.
    bool Window(const char*& begin, const char*& end) const {
        if (m_LineNumber == 0 || !m_Replacements.empty() || m_Position >= m_Size)
            return false;
        begin = m_Data + m_Position;
        end = m_Data + m_Size;
        return true;
    }
    /// The caller took the line before `next`, the start of the line after it, from Window's
    /// text: it counts as the line that Next gave last.
    void TookLine(const char* next) {
        m_Position = static_cast<std::size_t>(next - m_Data);
        ++m_LineNumber;
    }
    /// Next goes on after the lines taken since Window (one or more): the breaks
    /// are found anew from there, and the text before it, all ASCII, is known to be valid.
    void LeaveWindow() {
        m_BatchStart = m_BatchEnd = m_Position;
        m_Next = m_Count = 0;
        if (m_Checked < m_Position)
            m_Checked = m_Position;
    }

    /// Keeps the text of the lines handed out so far in place until Release, whatever Next
    /// reads meanwhile: for lines taken while the caller still holds a view of another.
    void Keep() { m_Keep = true; }
    /// Ends Keep: what only views handed out before held may go.
    void Release() {
        if (m_Keep) [[unlikely]] {
            m_Keep = false;
            m_Kept.clear();
        }
    }

    /// The number of the line that Next gave last, counting from 1; 0 before the first.
    std::int32_t LineNumber() const { return m_LineNumber; }
    /// Whether the line that Next gave last held input that is not valid in the text's
    /// encoding. To be asked once of every line, right after Next gave it (it moves past
    /// the line's replacements).
    bool LineHasInvalidText() { return !m_Replacements.empty() && PassReplacements(); }
    /// The first line break of the text ("\r\n", "\n" or "\r"); empty when it has none.
    /// Known once Next gave the first line.
    std::string_view FirstLineEnd() const { return m_FirstLineEnd; }

    /// What a search for the breaks of a batch found: their count, and the high bits of the
    /// batch's bytes (0 when all are ASCII).
    struct Breaks {
        std::size_t count;
        unsigned high;
    };
    /// Writes the positions of the line breaks among the `size` bytes at `text` to `ends`
    /// (`left` bytes of text from `text` on, for the byte after the last).
    using FindBreaks = Breaks(const char* text, std::size_t size, std::size_t left,
                              std::uint32_t* ends);

private:
    static constexpr std::size_t kNoLine = ~std::size_t{0};

    // The end of the line at m_Position when no break of the batch is left: the first break
    // of a later batch (after reading more of the file, which moves the line to the start of
    // the buffer), the end of the text, or kNoLine after the last line.
    std::size_t EndInLaterBatch();
    // Finds the breaks of the kBatch bytes from m_BatchStart on (fewer at the end of the
    // text) for m_Ends, and checks their UTF-8; false when it is not valid.
    bool ScanBatch();
    // Moves the unfinished line at m_Position to the start of the buffer (of a new one while
    // kept) and reads the next chunk after it, until the buffer holds a whole line or the
    // file ends; sets the text to the whole lines.
    void ReadMore();
    // Tells the text's encoding from the start of m_Bytes and makes ready the first batch.
    void Start();
    // Reads the rest of the file after what the buffer holds, closing it.
    std::vector<std::uint8_t> ReadRest();
    // Reads the rest of the file and makes the text the decoding of all from m_Position
    // on, in `encoding`.
    void DecodeRest(Encoding encoding);
    // Closes the file at its end, which it has reached.
    void CloseFile();
    void NoteFirstLineEnd(std::size_t start, std::size_t end);
    // Moves past the replacements before the end of the line that Next gave last; true when
    // there were any.
    bool PassReplacements();

    // The fields of every line first.
    const char* m_Data = nullptr; // the buffer, or m_Decoded
    std::size_t m_Size = 0;       // the whole lines of the text at m_Data
    std::size_t m_Position = 0;   // the start of the next line
    // The line ends of the batch of text at m_BatchStart, as offsets from it, of which
    // m_Next is the next to hand out: the breaks are found a batch at a time, not a line at
    // a time. (Room for a break at every byte, and for the slots written past the last.)
    static constexpr std::size_t kBatch = 1024;
    std::size_t m_BatchStart = 0, m_BatchEnd = 0;
    std::size_t m_Next = 0, m_Count = 0;
    std::uint32_t m_Ends[kBatch + 4];
    FindBreaks* m_FindBreaks; // the fastest that the processor runs
    std::int32_t m_LineNumber = 0;
    std::size_t m_Checked = 0; // the text before it is known to be valid
    bool m_Keep = false;
    std::vector<std::size_t> m_Replacements; // those of the decoded text
    std::size_t m_NextReplacement = 0;       // the first of m_Replacements not yet passed

    std::unique_ptr<CLRCore::FileStream> m_File; // null once read, or for text in memory
    std::size_t m_Unread = 0;                    // bytes of the file still to read
    const std::uint8_t* m_Bytes = nullptr;       // the text as stored: m_Buffer, or the caller's
    std::unique_ptr<std::uint8_t[]> m_Buffer;
    std::size_t m_Capacity = 0;
    std::size_t m_Filled = 0; // the bytes at m_Bytes: the whole lines, then an unfinished one
    std::vector<std::unique_ptr<std::uint8_t[]>> m_Kept; // buffers that views may still see
    std::string m_Decoded;
    std::string_view m_FirstLineEnd;
};

} // namespace Morvane::Script::detail
