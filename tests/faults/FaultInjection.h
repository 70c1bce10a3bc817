#pragma once

// Real faults for the save tests: each one is made in a child process, so that a file-size
// limit, a dropped user or a mount stays out of the test program itself.

#include "Savers.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace FaultTest {

/// One kind of failure that a save must survive.
enum class Fault {
    FileSizeLimit,     ///< RLIMIT_FSIZE below the new file's size, SIGXFSZ ignored: EFBIG
    FullDisk,          ///< a tmpfs too small for the new file: ENOSPC
    NoWritePermission, ///< the folder is read-only for the user who saves: EACCES
    TargetIsFolder,    ///< the path names a folder: EISDIR
    MissingFolder,     ///< the path's folder does not exist: ENOENT
};

const char* Name(Fault fault);
std::errc ExpectedError(Fault fault);

/// Runs `body` in a child process and returns what it returned (empty when all held), or
/// what went wrong with the child.
std::string RunInChild(const std::function<std::string()>& body);

/// Runs `work` in a child process and kills it (SIGKILL) `delay` after the work starts
/// (the child says when it does, so that the delay counts from there). Returns false when
/// the work failed (threw) before the kill came; a kill, or work done in time, is true.
bool RunAndKill(const std::function<void()>& work, std::chrono::microseconds delay);

/// `count` kill delays for work that took `took` once, spread geometrically from 1 µs to
/// eight times that and a millisecond more, so that kills land before, during and after the
/// work even when the machine's load makes a run several times slower or faster than the
/// one measured.
std::vector<std::chrono::microseconds> KillDelays(std::chrono::microseconds took, int count);

/// Makes the calling process an ordinary user (from root); "skip: <why>" when it cannot.
std::string DropToOrdinaryUser();

/// The outcome of a run: empty when every expectation held, "skip: <why>" when the fault
/// cannot be made on this machine, otherwise what went wrong.
std::string RunWithFault(Fault fault, const std::filesystem::path& folder, const SaveCase& save);

} // namespace FaultTest
