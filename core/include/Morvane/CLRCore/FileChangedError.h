#pragma once

#include <Morvane/CLRCore/Export.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace Morvane::CLRCore {

/// A save refused because the file it would replace changed on disk since it was loaded
/// (another program saved it in between): replacing it would lose that program's work.
class MORVANE_CLRCORE_API FileChangedError : public std::runtime_error {
public:
    FileChangedError(std::filesystem::path file, const std::string& what);
    const std::filesystem::path& File() const noexcept { return m_File; }

private:
    std::filesystem::path m_File;
};

} // namespace Morvane::CLRCore
