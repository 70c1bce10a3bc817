#include "Commands.h"
#include "Errors.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace Morvane::Tool {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;
} // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Reads and edits the game's data files: the names table and definitions "
                 "database, archives, static level data and the world script.",
                 "morvane"};
    app.set_version_flag("--version", std::string("morvane ") + MORVANE_VERSION);
    app.require_subcommand(1, 1);
    // A bad argument: the reason on one line, then the usage of the command at fault.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return "morvane: " + std::string(error.what()) + "\n\n" + failed->help();
    });
    app.footer("Exit status: 0 done; 1 a file is missing, unreadable or damaged, or a lookup "
               "found nothing; 2 bad arguments.\nRun 'morvane COMMAND --help' for a command's "
               "arguments.");

    AddDemoCommand(app);
    AddSampleCommand(app);
    AddNamesCommand(app);
    AddDefsCommand(app);
    AddArchiveCommand(app);
    AddLevelCommand(app);
    AddWorldCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version exit 0 on standard output; every other parse error prints the
        // message and the command's usage on standard error.
        return app.exit(error) == 0 ? 0 : kUsage;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "morvane: " << DescribeError(error) << '\n';
        return kFailure;
    }
    // Output that could not be written (a full disk behind a redirection) is a failure too.
    if (!std::cout.flush()) {
        std::cerr << "morvane: standard output: write error\n";
        return kFailure;
    }
    return 0;
}

} // namespace Morvane::Tool
