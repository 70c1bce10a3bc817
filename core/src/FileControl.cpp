#include <Morvane/CLRCore/FileControl.h>

namespace Morvane::CLRCore {

using detail::Platform;

// The handle's position is the file's logical position once its buffered bytes are written
// out, and FileStream keeps no read-ahead, so transferring on the handle advances both
// together.

std::uint32_t FileControl::Read(FileStream& file, void* pBuffer, std::uint32_t uiCount) {
    const detail::NativeHandle handle = detail::HandleOf(file);
    auto* bytes = static_cast<std::uint8_t*>(pBuffer);
    std::uint32_t done = 0;
    std::error_code error;
    while (done < uiCount) {
        const std::int64_t got =
            Platform::Current().Read(handle, bytes + done, uiCount - done, error);
        if (got <= 0)
            break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

std::uint32_t FileControl::Write(FileStream& file, const void* pBuffer, std::uint32_t uiCount) {
    const detail::NativeHandle handle = detail::HandleOf(file);
    const auto* bytes = static_cast<const std::uint8_t*>(pBuffer);
    std::uint32_t done = 0;
    std::error_code error;
    while (done < uiCount) {
        const std::int64_t written =
            Platform::Current().Write(handle, bytes + done, uiCount - done, error);
        if (written <= 0)
            break;
        done += static_cast<std::uint32_t>(written);
    }
    return done;
}

void FileControl::WriteNull(FileStream& file, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i)
        file.WriteByte(0);
}

} // namespace Morvane::CLRCore
