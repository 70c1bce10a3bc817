#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <cerrno>
#include <limits>
#include <string>

namespace Morvane::CLRCore::detail {

std::unique_ptr<FileStream> OpenForLoading(const std::filesystem::path& path,
                                           FileStream::Access access) {
    try {
        return std::make_unique<FileStream>(path, FileStream::Mode::Open, access);
    } catch (const std::filesystem::filesystem_error& error) {
        const int code = error.code().value();
        if (access == FileStream::Access::Read ||
            (code != EACCES && code != EROFS && code != EPERM))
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
    if (length > std::numeric_limits<std::int32_t>::max())
        ThrowFormatError(path, 0, "the file is larger than 2 GiB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    const std::uint32_t got =
        FileControl::Read(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.resize(got); // a file that shrank while it was read is taken as it was read
    file.Close();
    return bytes;
}

void RequireBytes(FileStream& file, std::uint64_t count, std::string_view field) {
    const std::int64_t position = file.Position();
    const std::int64_t left = std::max<std::int64_t>(0, file.Length() - position);
    if (count > static_cast<std::uint64_t>(left))
        ThrowFormatError(file.Path(), static_cast<std::uint64_t>(position),
                         std::string(field) + " runs past the end (needs " + std::to_string(count) +
                             " bytes, " + std::to_string(left) + " left)");
}

void ReadRecord(FileStream& file, std::span<std::uint8_t> destination, std::string_view field) {
    RequireBytes(file, destination.size(), field);
    const std::int64_t position = file.Position();
    const std::uint32_t got =
        FileControl::Read(file, destination.data(), static_cast<std::uint32_t>(destination.size()));
    if (got != destination.size())
        ThrowFormatError(file.Path(), static_cast<std::uint64_t>(position),
                         std::string(field) + ": the read came up short");
}

} // namespace Morvane::CLRCore::detail
