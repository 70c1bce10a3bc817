#pragma once

#include <Morvane/CLRCore/Export.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Morvane::CLRCore::detail {

/// The message of every damaged-file error: "<file>: offset 0x<hex>: <what>".
MORVANE_CLRCORE_API std::string FormatErrorMessage(const std::filesystem::path& file,
                                                   std::uint64_t offset, std::string_view what);

/// Throws CLRCore::FormatError (a std::runtime_error) with FormatErrorMessage.
[[noreturn]] MORVANE_CLRCORE_API void ThrowFormatError(const std::filesystem::path& file,
                                                       std::uint64_t offset, std::string_view what);

} // namespace Morvane::CLRCore::detail
