/*
 * Reads text files whole and writes them through the atomic file helpers of CLRCore.
 * TextFileWriter hands its calls to Impl, which gathers pieces in memory and passes them on once a
 * mebibyte or more has come together; Commit sends the rest before it commits the file.
 * WriteTextFile has its whole text at hand and needs no buffer.
 */
#include <Morvane/Tool/TextFile.h>

#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <system_error>

namespace Morvane::Tool {

class TextFileWriter::Impl {
public:
    explicit Impl(const std::filesystem::path& path) : m_File(path) {}

    void Write(std::string_view text) {
        m_Pending.append(text);
        if (m_Pending.size() >= FlushAt)
            Flush();
    }
    void Commit() {
        // The last pieces may still be in memory, below FlushAt, and a commit without this would
        // leave them out of the file.
        Flush();
        m_File.Commit();
    }

private:
    /// Pieces are gathered up to this size, so that small pieces cost few writes.
    static constexpr std::size_t FlushAt = 1 << 20;

    void Flush() {
        m_File.Write(
            std::span(reinterpret_cast<const std::uint8_t*>(m_Pending.data()), m_Pending.size()));
        m_Pending.clear();
    }

    CLRCore::detail::AtomicFile m_File;
    std::string m_Pending;
};

TextFileWriter::TextFileWriter(const std::filesystem::path& path)
    : m_Impl(std::make_unique<Impl>(path)) {}
// Defined here because unique_ptr needs Impl complete to delete it. Text still pending is dropped,
// not flushed.
TextFileWriter::~TextFileWriter() = default;
void TextFileWriter::Write(std::string_view text) {
    m_Impl->Write(text);
}
void TextFileWriter::Commit() {
    m_Impl->Commit();
}

void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    CLRCore::detail::WriteFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    std::ostringstream text;
    // An empty file sets failbit on `text`, not on `in`, and so gives an empty string.
    text << in.rdbuf();
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::make_error_code(std::errc::io_error));
    return std::move(text).str();
}

} // namespace Morvane::Tool
