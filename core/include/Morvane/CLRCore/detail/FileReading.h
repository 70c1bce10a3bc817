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
/// system refuses it (a read-only file or mount: EACCES, EROFS, EPERM), for reading only,
/// since a load only reads. Throws filesystem_error on failure.
MORVANE_CLRCORE_API std::unique_ptr<FileStream> OpenForLoading(const std::filesystem::path& path,
                                                               FileStream::Access access);

/// Reads a whole file with one raw read (opened through OpenForLoading, then closed), and
/// stores what it was in `identity` when given. Throws filesystem_error on failure.
MORVANE_CLRCORE_API std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path,
                                                            FileStream::Access access,
                                                            FileIdentity* identity = nullptr);

/// Reads exactly `destination.size()` bytes at the file's position with one raw read, or
/// throws the damaged-file error naming `field` when the file ends first (checked before
/// anything is read, so the destination stays as it was).
MORVANE_CLRCORE_API void ReadRecord(FileStream& file, std::span<std::uint8_t> destination,
                                    std::string_view field);

/// Throws the damaged-file error naming `field` unless `count` bytes lie between the
/// file's position and its end.
MORVANE_CLRCORE_API void RequireBytes(FileStream& file, std::uint64_t count,
                                      std::string_view field);

} // namespace Morvane::CLRCore::detail
