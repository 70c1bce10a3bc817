#pragma once

#include <string>
#include <vector>

namespace Morvane::Tool {

/// The program's arguments as UTF-8. On Windows they are taken from the wide command line,
/// so that a name beyond the process's code page arrives whole wherever the UTF-8 code
/// page of the program's manifest is not in force (Windows before version 1903); elsewhere
/// they are main's arguments as given.
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int Count() const { return static_cast<int>(m_Texts.size()); }
    char** Values() { return m_Pointers.data(); }

private:
    std::vector<std::string> m_Texts;
    std::vector<char*> m_Pointers; // into m_Texts, then a null pointer as argv ends
};

} // namespace Morvane::Tool
