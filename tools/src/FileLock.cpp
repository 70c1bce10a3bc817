#include "FileLock.h"

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;
using CLRCore::detail::WriteLock;

namespace {
void SayWaiting(const fs::path& file) {
    std::cerr << "Waiting for another morvane run to finish with " << file.string() << "...\n";
}
} // namespace

FileLock::FileLock(const std::vector<fs::path>& files, bool wait) try
    : m_Lock(files, wait ? WriteLock::Wait::Yes : WriteLock::Wait::No, SayWaiting) {
} catch (const CLRCore::detail::WriteLockBusy& busy) {
    throw Busy(busy.File().string() + ": busy: another morvane run is changing it");
}

} // namespace Morvane::Tool
