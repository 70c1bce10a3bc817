#pragma once

#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace Morvane::Tool {

/// A lookup that found nothing: reported like a file error, one line and exit status 1.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Each adds its subcommand (with its own subcommands) to the program.
void AddNamesCommand(CLI::App& app);
void AddDefsCommand(CLI::App& app);
/// Adds diff and patch to the defs command.
void AddPatchCommands(CLI::App& defs);
void AddArchiveCommand(CLI::App& app);
/// Adds create, add, remove and compact to the archive command.
void AddArchiveWriteCommands(CLI::App& archive);
void AddLevelCommand(CLI::App& app);
void AddWorldCommand(CLI::App& app);
void AddSampleCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);

/// Runs the program on its arguments and returns the exit status: 0 done, 1 a file was
/// missing, unreadable or damaged (or a lookup found nothing), 2 bad arguments.
int Run(int argc, char** argv);

} // namespace Morvane::Tool
