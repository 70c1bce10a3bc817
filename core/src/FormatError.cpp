/*
 * Builds the exceptions for malformed and changed files, with the path in front of the message.
 * ThrowFormatError is the way in for the readers, and FormatError keeps the file and offset
 * besides the text.
 */
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <cstdio>

namespace Morvane::CLRCore {

// The base is initialised before the members, so the message is built while the path is still
// intact and only then is it moved.
FormatError::FormatError(std::filesystem::path file, std::uint64_t offset, const std::string& what)
    : std::runtime_error(detail::FormatErrorMessage(file, offset, what)), m_File(std::move(file)),
      m_Offset(offset) {}

FileChangedError::FileChangedError(std::filesystem::path file, const std::string& what)
    : std::runtime_error(file.string() + ": " + what), m_File(std::move(file)) {}

namespace detail {

std::string FormatErrorMessage(const std::filesystem::path& file, std::uint64_t offset,
                               std::string_view what) {
    // Holds the longest result: "0x", 16 digits and the terminator take 19 characters. Offset 26
    // prints as 0x1A.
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
    throw FormatError(file, offset, std::string(what));
}

} // namespace detail
} // namespace Morvane::CLRCore
