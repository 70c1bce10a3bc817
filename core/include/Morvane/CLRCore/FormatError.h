#pragma once

#include <Morvane/CLRCore/Export.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Morvane::CLRCore {

/// A damaged file, raised by every reader. The message reads "<file>: offset 0x<hex>: <what>".
class MORVANE_CLRCORE_API FormatError : public std::runtime_error {
public:
    FormatError(std::filesystem::path file, std::uint64_t offset, const std::string& what);
    const std::filesystem::path& File() const noexcept { return m_File; }
    /// Where the damage was found.
    std::uint64_t Offset() const noexcept { return m_Offset; }

private:
    std::filesystem::path m_File;
    std::uint64_t m_Offset;
};

} // namespace Morvane::CLRCore
