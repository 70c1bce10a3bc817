#include <Morvane/CLRCore/detail/FormatError.h>

#include <cstdio>

namespace Morvane::CLRCore::detail {

std::string FormatErrorMessage(const std::filesystem::path& file, std::uint64_t offset,
                               std::string_view what) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(offset));
    std::string message = file.string();
    message += ": offset ";
    message += hex;
    message += ": ";
    message += what;
    return message;
}

void ThrowFormatError(const std::filesystem::path& file, std::uint64_t offset,
                      std::string_view what) {
    throw std::runtime_error(FormatErrorMessage(file, offset, what));
}

} // namespace Morvane::CLRCore::detail
