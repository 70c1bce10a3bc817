/*
 * Sets both the input and output code pages to UTF-8 on Windows.
 */
#include "Console.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace Morvane::Tool {

void UseUtf8Console() {
#ifdef _WIN32
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
#endif
}

} // namespace Morvane::Tool
