/*
 * Defines the options that several subcommands share, so that their spelling and help stay the
 * same. Each function binds an option to a variable of the caller, which CLI11 fills in when it
 * parses the command line, so that variable must live until parsing is over.
 */
#include "Commands.h"
#include "Parallel.h"

#include "Cli.h"

namespace Morvane::Tool {

CLI::App* AddJsonSubcommand(CLI::App& parent, const std::string& name,
                            const std::string& description, bool& json,
                            const std::string& jsonHelp) {
    CLI::App* command = parent.add_subcommand(name, description);
    command->add_flag("--json", json, jsonHelp);
    return command;
}

void AddNamePattern(CLI::App& command, std::string& pattern, const std::string& what) {
    auto* positional =
        command.add_option("PATTERN", pattern,
                           "Only " + what +
                               " matches this pattern: * any run of characters, ? one "
                               "character, [..] a set; letter case counts");
    // Both spellings fill the same string, so giving both is made an error instead of letting one
    // overwrite the other.
    command.add_option("--name", pattern, "The same as PATTERN (the older spelling)")
        ->excludes(positional);
}

void AddQuietFlag(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet,
                     "Print no progress and no summary: only what was asked for, and errors");
}

void AddNoWaitFlag(CLI::App& command, bool& noWait) {
    command.add_flag("--no-wait", noWait,
                     "Fail at once when another program (another morvane run, or one on the "
                     "libraries) is changing these files, instead of waiting for it");
}

// The check refuses other words while parsing, so `prefer` ends up as "first" or "last", or keeps
// its value when the option is absent.
void AddPreferOption(CLI::App& command, std::string& prefer, const char* items, const char* file) {
    command
        .add_option("--prefer", prefer,
                    std::string("Settle ") + items + " changed both in the " + file +
                        " since the export and in the file: first keeps the " + file +
                        ", last takes the file")
        ->check(CLI::IsMember({"first", "last"}));
}

void AddJobsOption(CLI::App& command, unsigned& jobs) {
    // Set first, so that this number holds when -j is absent. A given number must be 1 to 1024: 0
    // is refused.
    jobs = DefaultJobs();
    command
        .add_option("-j,--jobs", jobs,
                    "How many threads copy the files at once (by default the machine's cores); "
                    "the result is the same for any number")
        ->check(CLI::Range(1U, 1024U));
}

} // namespace Morvane::Tool
