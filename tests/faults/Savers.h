#pragma once

// The saves that the fault tests put under faults, each with what it needs loaded first.

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>

namespace FaultTest {

/// What a save case gives the fault runner.
struct SaveCase {
    /// The file that the save replaces, inside `folder`.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> target;
    /// Loads what it will save (run before the fault is armed, so that reading its input is
    /// not hindered) and returns the save itself.
    std::function<std::function<void()>(const std::filesystem::path& target)> prepare;
};

/// One save under test: its name in the test names, and how to make it.
struct Saver {
    const char* name;
    SaveCase (*make)();
    /// ExtractFile creates the folders it needs, so a missing one is no fault for it.
    bool createsFolders;
};

/// Test names show a save by its name.
void PrintTo(const Saver& saver, std::ostream* out);

/// Every save: the names table, the definitions file, the world script, an extracted file.
std::span<const Saver> Savers();

} // namespace FaultTest
