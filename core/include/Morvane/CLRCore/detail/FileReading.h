#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Morvane::CLRCore::detail {

struct FileIdentity;

/// Opens a file to load it: with `access`, and where that asks for write access and the
/// system refuses it (a read-only file or mount: EACCES, EROFS, EPERM; on Windows access
/// denied or write-protected), for reading only,
/// since a load only reads. Throws filesystem_error on failure.
MORVANE_CLRCORE_API std::unique_ptr<FileStream> OpenForLoading(const std::filesystem::path& path,
                                                               FileStream::Access access);

/// Reads a whole file with one raw read (opened through OpenForLoading, then closed), and
/// stores what it was in `identity` when given. Throws filesystem_error on failure.
MORVANE_CLRCORE_API std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path,
                                                            FileStream::Access access,
                                                            FileIdentity* identity = nullptr);

} // namespace Morvane::CLRCore::detail
