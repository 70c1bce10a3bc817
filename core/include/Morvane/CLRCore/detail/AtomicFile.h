#pragma once

#include <Morvane/CLRCore/Export.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace Morvane::CLRCore::detail {

/// Replaces `target` with `image` so that it is never left half-written: the bytes go to a
/// new file beside the target, which is renamed over it only when every byte was written.
/// An existing target keeps its permissions. On any failure (no room, no permission, the
/// target a folder) the old file stays as it was, the new file is removed, and
/// std::filesystem::filesystem_error names the target.
MORVANE_CLRCORE_API void WriteFileAtomically(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> image);

} // namespace Morvane::CLRCore::detail
