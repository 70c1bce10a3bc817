#include "Commands.h"
#include "Errors.h"
#include "Suggest.h"

#include "Cli.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace Morvane::Tool {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// "morvane defs import": the words that reach `app`.
std::string CommandPath(const CLI::App* app) {
    std::string path;
    for (; app != nullptr; app = app->get_parent())
        path = path.empty() ? app->get_name() : app->get_name() + " " + path;
    return path;
}

// The last command that the line named: the root, or the deepest subcommand parsed.
const CLI::App* Deepest(const CLI::App* app) {
    while (app->get_parent() != nullptr)
        app = app->get_parent();
    for (;;) {
        const auto parsed = app->get_subcommands();
        if (parsed.empty())
            return app;
        app = parsed.front();
    }
}

// Where a command that wants a subcommand got none: the first word left over, which is
// then a command it does not know.
std::optional<std::string> UnknownCommand(const CLI::App* command) {
    if (command->get_subcommands({}).empty())
        return std::nullopt;
    const CLI::App* root = command;
    while (root->get_parent() != nullptr)
        root = root->get_parent();
    for (const auto& word : root->remaining(true))
        if (!word.empty() && word.front() != '-')
            return word;
    return std::nullopt;
}

// "unknown command 'frobnicate' (did you mean 'names'?)", or the parser's own reason.
std::string Reason(const CLI::App* command, const CLI::Error& error) {
    const std::optional<std::string> word = UnknownCommand(command);
    if (!word)
        return error.what();
    std::string reason = "unknown command '" + *word + "'";
    const CLI::App* nearest = nullptr;
    std::size_t best = 0;
    for (const CLI::App* candidate : command->get_subcommands({})) {
        const std::size_t distance = EditDistance(*word, candidate->get_name());
        if (nearest == nullptr || distance < best) {
            nearest = candidate;
            best = distance;
        }
    }
    if (nearest != nullptr && IsNearMiss(*word, best))
        reason += " (did you mean '" + nearest->get_name() + "'?)";
    return reason;
}
// Every command, each with its own subcommands: "  defs list|show|export|import|diff|patch".
std::string CommandList(const CLI::App& app) {
    std::string list = "Commands:\n";
    for (const CLI::App* command : app.get_subcommands({})) {
        list += "  " + command->get_name();
        std::string subcommands;
        for (const CLI::App* sub : command->get_subcommands({}))
            subcommands += (subcommands.empty() ? "" : "|") + sub->get_name();
        if (!subcommands.empty())
            list += (command->get_require_subcommand_min() > 0 ? " " : " [") + subcommands +
                    (command->get_require_subcommand_min() > 0 ? "" : "]");
        list += '\n';
    }
    return list;
}

// The conventions that every command keeps, said once.
constexpr const char* kConventions =
    "Conventions:\n"
    "  -                 standard input where a file is read whole (a names table, a "
    "definitions file, an import or patch file), standard output where one is written "
    "(-o -, archive extract -O)\n"
    "  -q, --quiet       no progress and no summary line, on every command that prints them\n"
    "  letter case       counts in the names of the game's entries, names, definitions and "
    "regions, as the game stores them; ignored in level names and in archive entry names "
    "(where / and \\ are alike too); a name that is not found gets the nearest one as a hint\n"
    "  archive members   a folder's name (textures or textures/) selects everything in it, "
    "as in tar\n";
} // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Reads and edits the game's data files: the names table and definitions "
                 "database, archives, static level data and the world script.",
                 "morvane"};
    app.set_version_flag("--version", std::string("morvane ") + MORVANE_VERSION);
    app.require_subcommand(1, 1);
    // "/folder" is a path, never an option, on every system (the commands inherit this).
    app.allow_windows_style_options(false);
    app.footer("Exit status: 0 done; 1 a file is missing, unreadable or damaged, or a lookup "
               "found nothing; 2 bad arguments.\nRun 'morvane COMMAND --help' for a command's "
               "arguments.");
    // A bad argument: the reason on one line, then where to read the command's arguments.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        const CLI::App* command = Deepest(failed);
        return "morvane: " + Reason(command, error) + "\nRun '" + CommandPath(command) +
               " --help' for its arguments.\n";
    });

    AddDemoCommand(app);
    AddSampleCommand(app);
    AddNamesCommand(app);
    AddDefsCommand(app);
    AddPatchCommands(*app.get_subcommand("defs"));
    AddArchiveCommand(app);
    AddLevelCommand(app);
    AddWorldCommand(app);
    AddServeCommand(app);
    // The top level's help names every command and the conventions before the exit
    // statuses, which every command's help ends with.
    app.footer([&app] { return CommandList(app) + "\n" + kConventions; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version exit 0 on standard output; every other parse error prints the
        // message and the command's usage on standard error.
        return app.exit(error) == 0 ? 0 : kUsage;
    } catch (const Refused& refused) {
        // Each problem on its own line, then the summary as the last line.
        std::cout.flush();
        for (const auto& problem : refused.Problems())
            std::cerr << "morvane: " << problem << '\n';
        std::cerr << "morvane: " << DescribeError(refused) << '\n';
        return kFailure;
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
