#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>

namespace Morvane::CLRCore {

/// Raw transfers between native memory and an open file. Each acts at the file's logical
/// position and leaves it advanced by the count moved, in step with the file's own
/// operations (buffered bytes of the file are written out first).
struct MORVANE_CLRCORE_API FileControl {
    /// Reads up to `uiCount` bytes into `pBuffer`; returns the count read, which is short
    /// only at the end of the file or on an OS failure (the rest of the buffer is untouched).
    static std::uint32_t Read(FileStream& file, void* pBuffer, std::uint32_t uiCount);
    /// Writes `uiCount` bytes from `pBuffer`; returns the count written, which is short
    /// only on an OS failure (a full disk, say). Callers that must not lose data compare it.
    static std::uint32_t Write(FileStream& file, const void* pBuffer, std::uint32_t uiCount);
    /// Writes `count` zero bytes through the file's buffered single-byte write; nothing
    /// for 0 or a negative count.
    static void WriteNull(FileStream& file, std::int32_t count);
};

} // namespace Morvane::CLRCore
