// Builds without the HTTP library (the Windows cross build, the libc++ build) have no
// workbench: the program offers the same commands otherwise.

#include "Commands.h"

namespace Morvane::Tool {

void AddServeCommand(CLI::App&) {}

} // namespace Morvane::Tool
