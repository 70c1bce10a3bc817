/*
 * Reads a whole file into a byte vector. ReadWholeFile opens the stream through OpenForLoading,
 * takes the identity and the length from that open stream, and then fills the vector with one
 * FileControl::Read.
 */
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <limits>
#include <string>

namespace Morvane::CLRCore::detail {

std::unique_ptr<FileStream> OpenForLoading(const std::filesystem::path& path,
                                           FileStream::Access access) {
    try {
        return std::make_unique<FileStream>(path, FileStream::Mode::Open, access);
    } catch (const std::filesystem::filesystem_error& error) {
        // Only a refused write is worth a second try with reading alone; other failures, or one
        // met when reading was all that was asked, go on to the caller.
        if (access == FileStream::Access::Read || !Platform::IsWriteRefused(error.code()))
            throw;
        return std::make_unique<FileStream>(path, FileStream::Mode::Open, FileStream::Access::Read);
    }
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path,
                                        FileStream::Access access, FileIdentity* identity) {
    const std::unique_ptr<FileStream> opened = OpenForLoading(path, access);
    FileStream& file = *opened;
    if (identity != nullptr)
        *identity = IdentityOf(file);
    const std::int64_t length = file.Length();
    // At most 2147483647 bytes pass, so the 32-bit count given to FileControl::Read cannot wrap.
    if (length > std::numeric_limits<std::int32_t>::max())
        ThrowFormatError(path, 0, "the file is larger than 2 GiB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    const std::uint32_t got =
        FileControl::Read(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.resize(got); // a file that shrank while it was read is taken as it was read
    file.Close();
    return bytes;
}

} // namespace Morvane::CLRCore::detail
