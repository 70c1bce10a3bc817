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

/// Adds the subcommand `name` to `parent` with the --json flag that sets `json`: the one way a
/// command offers JSON output. `jsonHelp` describes the flag where the JSON holds something
/// other than the command's usual output.
CLI::App* AddJsonSubcommand(CLI::App& parent, const std::string& name,
                            const std::string& description, bool& json,
                            const std::string& jsonHelp = "Write JSON");

/// Adds -q/--quiet to `command`: no progress bars and no summary line, only the output
/// that was asked for (listings, JSON, data) and errors.
void AddQuietFlag(CLI::App& command, bool& quiet);

/// Adds --no-wait to a command that changes files: fail at once, naming the busy file,
/// instead of waiting for the lock that another program holds.
void AddNoWaitFlag(CLI::App& command, bool& noWait);
/// Adds --prefer first|last to an import that merges: how `items` changed both in the `file`
/// since the export and in the import file are settled (first keeps the `file`'s).
void AddPreferOption(CLI::App& command, std::string& prefer, const char* items, const char* file);

/// Adds -j/--jobs to `command`: how many threads share its files' work (`jobs`, which
/// starts as the machine's cores).
void AddJobsOption(CLI::App& command, unsigned& jobs);

/// Adds the name pattern of a listing to `command`: PATTERN, a plain argument as the archive
/// commands take theirs, with --name kept as the older spelling. `what` is what it filters
/// ("names", "entries whose name").
void AddNamePattern(CLI::App& command, std::string& pattern, const std::string& what);

/// Each adds its subcommand (with its own subcommands) to the program.
void AddNamesCommand(CLI::App& app);
void AddDefsCommand(CLI::App& app);
/// Adds diff and patch to the defs command.
void AddPatchCommands(CLI::App& defs);
void AddArchiveCommand(CLI::App& app);
/// Adds create, add, remove and compact to the archive command.
void AddArchiveWriteCommands(CLI::App& archive);
void AddLevelCommand(CLI::App& app);
/// Adds export and import to the level command.
void AddLevelWriteCommands(CLI::App& level);
void AddWorldCommand(CLI::App& app);
void AddSampleCommand(CLI::App& app);
void AddDemoCommand(CLI::App& app);
/// Adds serve, the workbench in the browser (where the program is built with it).
void AddServeCommand(CLI::App& app);

/// Runs the program on its arguments and returns the exit status: 0 done, 1 a file was
/// missing, unreadable or damaged (or a lookup found nothing), 2 bad arguments.
int Run(int argc, char** argv);

} // namespace Morvane::Tool
