#include "Errors.h"

#include <Morvane/BBB/detail/ExtractPath.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Morvane::Tool {

std::string DescribeError(const std::exception& error) {
    std::string line;
    if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // The standard message repeats the operation and brackets the path; a modder wants
        // the file first and the reason after it.
        if (!fileError->path1().empty()) {
            line = fileError->path1().string() + ": " + fileError->code().message();
            if (fileError->code() == std::errc::file_too_large)
                line += " (past the file-size limit, ulimit -f, or the largest file that the "
                        "file system holds)";
            if (!fileError->path2().empty())
                line += " (" + fileError->path2().string() + ")";
        } else {
            line = fileError->what();
        }
    } else {
        line = error.what();
    }
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    // File names and names from files reach the terminal escaped, as listings show them.
    return BBB::detail::EscapeControls(line);
}

} // namespace Morvane::Tool
