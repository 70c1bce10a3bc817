/*
 * Finds an archive's directory and checks its record count before records are parsed;
 * OpenDirectory must run first, as it fills the header that ReadDevHeader takes FileCount from and
 * returns the cursor that ReadDevHeader moves on to the first record.
 */
#include "ArchiveLayout.h"

#include <string>

namespace Morvane::BBB::internal {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;

ByteReader OpenDirectory(CLRCore::FileStream& file, ArchiveHeader& header) {
    file.SetPosition(0);
    ByteReader(file, header.size()).Copy(header, "archive header");
    const auto directoryOffset = LoadLE<std::uint32_t>(header, DirectoryOffsetAt);
    const std::int64_t length = file.Length();
    // An offset equal to the length passes here; reading the directory header then fails instead.
    if (directoryOffset > length)
        CLRCore::detail::ThrowFormatError(file.Path(), DirectoryOffsetAt,
                                          "DirectoryOffset " + std::to_string(directoryOffset) +
                                              " lies past the end of the archive (length " +
                                              std::to_string(length) + ")");
    file.SetPosition(directoryOffset);
    return ByteReader(file, DirectoryWindow);
}

void ReadDevHeader(ByteReader& directory, const ArchiveHeader& header, DevHeader& devHeader) {
    directory.Copy(devHeader, "directory header (BBBDevHeader)");
    const auto fileCount = LoadLE<std::uint32_t>(header, FileCountAt);
    // The product is 64-bit, so no FileCount can wrap it: 1000 records need at least 1000 * 44 =
    // 44000 bytes. Checking here lets BBBFile::Open reserve FileCount entries without a corrupt
    // count forcing a huge allocation.
    directory.Require(fileCount * MinimumRecordSize,
                      "directory of FileCount " + std::to_string(fileCount) + " entries");
}

} // namespace Morvane::BBB::internal
