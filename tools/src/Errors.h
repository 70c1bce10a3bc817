#pragma once

#include <exception>
#include <string>

namespace Morvane::Tool {

/// One line saying what went wrong: for a file error the file and the system's reason,
/// otherwise the exception's message (which the libraries make name the file, the offset
/// and the fault). Line breaks inside a message are folded into spaces, and other control
/// characters and invalid UTF-8 (from file names) escaped as listings escape names.
std::string DescribeError(const std::exception& error);

} // namespace Morvane::Tool
