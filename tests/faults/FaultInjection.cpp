/*
 * Runs a save under a file-system fault inside a forked child and brings the verdict back to the
 * parent as text through a pipe. The child is needed because mounts, resource limits and a dropped
 * user id would otherwise stay with the test program. Check keeps a fixed order: environment, old
 * file, directory listing, preparation, arming the fault, save, comparison. An empty report means
 * success, and one starting with "skip:" means the machine cannot produce the fault. RunAndKill
 * and KillDelays serve a second kind of test, which kills a running job at chosen moments.
 */
#include "FaultInjection.h"

#include <Morvane/Fixtures/Files.h>
#include <cmath>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <grp.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace FaultTest {

namespace {

namespace fs = std::filesystem;

/// Bytes of the old file; every new file is far larger.
const std::string OldContent = "the old file, which a failed save must leave as it was\n";
/// Room of the small tmpfs and the file-size limit: the old file fits, the new one does not.
constexpr const char* TmpfsSize = "size=64k";
constexpr rlim_t FileSizeLimit = 4096;
/// The user and group that a root test drops to for the permission fault.
constexpr uid_t Nobody = 65534;

// Holds bare names of one level, not of subfolders. The set sorts them, so two listings compare
// equal whatever order the directory is read in.
std::set<fs::path> Listing(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename());
    return names;
}

// Puts a space before each name so the result can follow a word directly; an empty folder gives
// empty text.
std::string Describe(const std::set<fs::path>& names) {
    std::string text;
    for (const auto& name : names) {
        text += ' ';
        text += name.string();
    }
    return text;
}

/// Makes the environment of the fault before the old file is written; "skip: ..." when the
/// machine cannot.
std::string Set(Fault fault, const fs::path& folder) {
    if (fault == Fault::FullDisk) {
        // In a mount namespace of its own, the tmpfs is seen by the child alone and goes away with
        // it, so nothing has to be unmounted.
        if (::unshare(CLONE_NEWNS) != 0)
            return "skip: no private mount namespace here (" + std::string(std::strerror(errno)) +
                   ")";
        // Marking the whole tree private first keeps the new mount from spreading back to the
        // parent's namespace. The tmpfs hides what `folder` held, hence the old file is written
        // later.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, TmpfsSize) != 0)
            return "skip: cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
                   ")";
    }
    return {};
}

/// Arms the fault once everything the save reads is loaded; `folder` holds the target.
std::string Arm(Fault fault, const fs::path& folder) {
    switch (fault) {
    case Fault::FileSizeLimit: {
        // The signal's default action would kill the child; ignored, it lets the write fail with
        // an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers only the soft limit. It applies to files, so the report can still go through the
        // pipe.
        limit.rlim_cur = FileSizeLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "cannot set RLIMIT_FSIZE: " + std::string(std::strerror(errno));
        return {};
    }
    case Fault::NoWritePermission:
        // Without write permission on the folder, entries in it cannot be created, renamed or
        // removed, though it can still be listed for the checks.
        if (::chmod(folder.c_str(), 0555) != 0)
            return "cannot make the folder read-only: " + std::string(std::strerror(errno));
        // Root writes anywhere, so a root test saves as an ordinary user.
        return DropToOrdinaryUser();
    // The remaining faults are already in place, through Set or through the way Check lays out the
    // target.
    default:
        return {};
    }
}

/// The checks, run in the child: the save throws std::system_error with the expected code
/// naming the target; the old file (or folder) is as it was and nothing new is left beside it.
std::string Check(Fault fault, const fs::path& folder, const SaveCase& save) {
    ::umask(022); // what the child makes stays readable for the user it may become
    if (std::string error = Set(fault, folder); !error.empty())
        return error;
    const fs::path target = save.target(folder);
    if (fault == Fault::TargetIsFolder) {
        // The folder gets a file inside, so that replacing or emptying it would be noticed
        // afterwards.
        fs::create_directories(target);
        Morvane::Fixtures::WriteFile(target / "inside", OldContent);
    } else if (fault != Fault::MissingFolder) {
        fs::create_directories(target.parent_path());
        Morvane::Fixtures::WriteFile(target, OldContent);
    }
    // With MissingFolder the target's folder is not created here and may not be listable, so the
    // level above `folder` is watched instead.
    const fs::path watched =
        fault == Fault::MissingFolder ? folder.parent_path() : target.parent_path();
    // Taken before prepare runs, so whatever prepare leaves in the folder counts as a change too.
    const auto before = Listing(watched);
    // Loading happens now, while files are still accessible; the returned function is run once the
    // fault is armed.
    const std::function<void()> run = save.prepare(target);
    if (std::string error = Arm(fault, target.parent_path()); !error.empty())
        return error;

    std::string failures;
    try {
        run();
        failures += "the save reported success;";
    } catch (const std::system_error& error) {
        // Two error codes are equal only if value and category both match, so the save has to
        // throw with the generic category.
        if (error.code() != std::make_error_code(ExpectedError(fault)))
            failures += " the error code is " + error.code().message() + ", not " +
                        std::make_error_code(ExpectedError(fault)).message() + ";";
        if (std::string(error.what()).find(target.string()) == std::string::npos)
            failures += " the message \"" + std::string(error.what()) + "\" does not name " +
                        target.string() + ";";
    } catch (const std::exception& error) {
        failures += " not a std::system_error: " + std::string(error.what()) + ";";
    }

    if (fault == Fault::TargetIsFolder) {
        if (!fs::is_directory(target) || Listing(target) != std::set<fs::path>{"inside"})
            failures += " the folder in the target's place was changed;";
    } else if (fault != Fault::MissingFolder) {
        const auto bytes = Morvane::Fixtures::ReadFile(target);
        if (std::string(bytes.begin(), bytes.end()) != OldContent)
            failures += " the old file was changed;";
    }
    // Catches leftovers such as a temporary file, as well as an entry that has disappeared.
    if (const auto after = Listing(watched); after != before)
        failures +=
            " the folder held" + Describe(before) + " and now holds" + Describe(after) + ";";
    return failures;
}

} // namespace

// Groups and group id go first, because after setuid the process may no longer change them. Root
// cannot be regained, so call this in a child. For a user other than root it does nothing and
// returns empty text.
std::string DropToOrdinaryUser() {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
        return "skip: running as root, and cannot drop to an ordinary user (" +
               std::string(std::strerror(errno)) + ")";
    return {};
}

const char* Name(Fault fault) {
    switch (fault) {
    case Fault::FileSizeLimit:
        return "FileSizeLimit";
    case Fault::FullDisk:
        return "FullDisk";
    case Fault::NoWritePermission:
        return "NoWritePermission";
    case Fault::TargetIsFolder:
        return "TargetIsFolder";
    case Fault::MissingFolder:
        return "MissingFolder";
    }
    return "?";
}

std::errc ExpectedError(Fault fault) {
    switch (fault) {
    case Fault::FileSizeLimit:
        return std::errc::file_too_large;
    case Fault::FullDisk:
        return std::errc::no_space_on_device;
    case Fault::NoWritePermission:
        return std::errc::permission_denied;
    case Fault::TargetIsFolder:
        return std::errc::is_a_directory;
    case Fault::MissingFolder:
        return std::errc::no_such_file_or_directory;
    }
    // The value 0 means "no error", so a real failure would not match it.
    return {};
}

std::string RunInChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "cannot make a pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "cannot fork";
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        // An exception must not leave this branch, or the child would go on running the caller's
        // test code alongside the parent.
        try {
            report = body();
        } catch (const std::exception& error) {
            report = std::string("the test itself failed: ") + error.what();
        }
        // A single write may take only part of a long report, so the rest is sent in further
        // rounds.
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t written = ::write(channel[1], report.data() + done, report.size() - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
        ::_exit(0); // no exit handlers: they belong to the test program
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    // End of file comes only when all write ends are closed, including the parent's own above.
    // Reading before waitpid matters: a report larger than the pipe's buffer would otherwise leave
    // child and parent waiting for each other.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Added even to an empty report, so a crash in the child cannot pass as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " the child process died (status " + std::to_string(status) + ")";
    return report;
}

// Returns false only if the work threw, which ends the child with status 1. Being killed in the
// middle and finishing before the kill both give true.
bool RunAndKill(const std::function<void()>& work, std::chrono::microseconds delay) {
    int started[2];
    if (::pipe(started) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "cannot fork");
    if (child == 0) {
        ::close(started[0]);
        // Sent just before the work starts, so the delay is measured from there and not from the
        // fork.
        const char go = 1;
        (void)::write(started[1], &go, 1);
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0); // no exit handlers: they belong to the test program
    }
    ::close(started[1]);
    char go = 0;
    (void)::read(started[0], &go, 1);
    ::close(started[0]);
    // If the child has already finished, it stays unreaped until waitpid, so its process id cannot
    // have passed to another process when the signal is sent.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// Spaces the delays by a constant factor from 1 microsecond upwards, which puts many of them
// early. With `took` at 1125 and a count of 3, longest is 10000 and the delays are 1, 100 and
// 10000.
std::vector<std::chrono::microseconds> KillDelays(std::chrono::microseconds took, int count) {
    // Well past the measured time, so late kills can find the work done; the added 1000 keeps a
    // range even when `took` is 0.
    const double longest = static_cast<double>(took.count()) * 8 + 1000;
    std::vector<std::chrono::microseconds> delays;
    for (int i = 0; i < count; ++i) {
        // A count of 1 would divide by zero here, so it gets the longest delay alone.
        const double share = count > 1 ? static_cast<double>(i) / (count - 1) : 1.0;
        delays.emplace_back(static_cast<std::int64_t>(std::pow(longest, share)));
    }
    return delays;
}

std::string RunWithFault(Fault fault, const fs::path& folder, const SaveCase& save) {
    // Capturing by reference works because RunInChild does not return before the child has ended.
    return RunInChild([&] { return Check(fault, folder, save); });
}

} // namespace FaultTest
