#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Morvane::Tool {

/// One line saying what went wrong: for a file error the file and the system's reason,
/// otherwise the exception's message (which the libraries make name the file, the offset
/// and the fault). Line breaks inside a message are folded into spaces, and other control
/// characters and invalid UTF-8 (from file names) escaped as listings escape names.
std::string DescribeError(const std::exception& error);

/// A command refused before anything was written: one line per problem, and what() summing
/// them up. The tool prints the problem lines and then the summary as the last line.
class Refused : public std::runtime_error {
public:
    Refused(const std::string& summary, std::vector<std::string> problems)
        : std::runtime_error(summary), m_Problems(std::move(problems)) {}
    const std::vector<std::string>& Problems() const { return m_Problems; }

private:
    std::vector<std::string> m_Problems;
};

} // namespace Morvane::Tool
