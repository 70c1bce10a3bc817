#include "FileLock.h"

#include <Morvane/BBB/detail/ExtractPath.h>

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;
using CLRCore::detail::WriteLock;

namespace {
// The holder may be another run of the tool or any program on the libraries (Python too).
void SayWaiting(const fs::path& file) {
    std::cerr << "Waiting for another program to finish with "
              << BBB::detail::EscapeControls(file.string()) << "...\n";
}
} // namespace

FileLock::FileLock(const std::vector<fs::path>& files, bool wait) try
    : m_Lock(files, wait ? WriteLock::Wait::Yes : WriteLock::Wait::No, SayWaiting) {
} catch (const CLRCore::detail::WriteLockBusy& busy) {
    throw Busy(busy.File().string() + ": busy: another program is changing it");
}

} // namespace Morvane::Tool
