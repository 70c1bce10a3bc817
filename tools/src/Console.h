#pragma once

namespace Morvane::Tool {

/// Makes the console show the program's UTF-8 output as UTF-8 (Windows; elsewhere the
/// terminal already does).
void UseUtf8Console();

} // namespace Morvane::Tool
