#include "Commands.h"
#include "Errors.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace Morvane::Tool {

namespace {
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The number of single-letter edits between two words (Levenshtein).
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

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
    // Only a near miss is worth suggesting: two letters off, or a third of a long word.
    if (nearest != nullptr && best <= std::max<std::size_t>(2, word->size() / 3))
        reason += " (did you mean '" + nearest->get_name() + "'?)";
    return reason;
}
} // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Reads and edits the game's data files: the names table and definitions "
                 "database, archives, static level data and the world script.",
                 "morvane"};
    app.set_version_flag("--version", std::string("morvane ") + MORVANE_VERSION);
    app.require_subcommand(1, 1);
    // A bad argument: the reason on one line, then where to read the command's arguments.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        const CLI::App* command = Deepest(failed);
        return "morvane: " + Reason(command, error) + "\nRun '" + CommandPath(command) +
               " --help' for its arguments.\n";
    });
    app.footer("Exit status: 0 done; 1 a file is missing, unreadable or damaged, or a lookup "
               "found nothing; 2 bad arguments.\nRun 'morvane COMMAND --help' for a command's "
               "arguments.");

    AddDemoCommand(app);
    AddSampleCommand(app);
    AddNamesCommand(app);
    AddDefsCommand(app);
    AddPatchCommands(*app.get_subcommand("defs"));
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
