#include "NativeFile.h"

#include <Morvane/CLRCore/FileControl.h>

namespace Morvane::CLRCore {

namespace native = detail::native;

// The descriptor's position is the file's logical position once Handle() has written out
// the buffered bytes, and FileStream keeps no read-ahead, so transferring on the
// descriptor advances both together.

std::uint32_t FileControl::Read(FileStream& file, void* pBuffer, std::uint32_t uiCount) {
    const native::Handle handle = native::FromInt(file.Handle());
    auto* bytes = static_cast<std::uint8_t*>(pBuffer);
    std::uint32_t done = 0;
    while (done < uiCount) {
        const std::int64_t got = native::ReadSome(handle, bytes + done, uiCount - done);
        if (got <= 0)
            break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

std::uint32_t FileControl::Write(FileStream& file, const void* pBuffer, std::uint32_t uiCount) {
    const native::Handle handle = native::FromInt(file.Handle());
    const auto* bytes = static_cast<const std::uint8_t*>(pBuffer);
    std::uint32_t done = 0;
    while (done < uiCount) {
        const std::int64_t written = native::WriteSome(handle, bytes + done, uiCount - done);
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
