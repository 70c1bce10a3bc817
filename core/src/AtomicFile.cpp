#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/stat.h>

namespace Morvane::CLRCore::detail {

namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    std::filesystem::path temporary = target;
    temporary += suffix;
    return temporary;
}

// Removes the new file unless the save completed.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : m_Path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_Kept)
            ::remove(m_Path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }
    void Keep() { m_Kept = true; }

private:
    std::filesystem::path m_Path;
    bool m_Kept = false;
};

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> image) {
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        Fail("cannot replace a folder with a file", target, EISDIR);

    TemporaryFile temporary(TemporaryBeside(target));
    try {
        FileStream file(temporary.Path(), FileStream::Mode::Create, FileStream::Access::Write);
        std::size_t done = 0;
        while (done < image.size()) {
            const auto chunk =
                static_cast<std::uint32_t>(std::min<std::size_t>(image.size() - done, 1u << 30));
            errno = 0;
            const std::uint32_t written = FileControl::Write(file, image.data() + done, chunk);
            if (written != chunk)
                Fail("cannot write", target, errno != 0 ? errno : ENOSPC);
            done += chunk;
        }
        if (exists && ::fchmod(file.Handle(), existing.st_mode & 07777) != 0)
            Fail("cannot keep the permissions of", target, errno);
        file.Close();
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.path1() == target)
            throw;
        Fail("cannot write", target, error.code().value());
    }
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
        Fail("cannot replace", target, errno);
    temporary.Keep();
}

} // namespace Morvane::CLRCore::detail
