/*
 * Turns the problems recorded by the reader, and values that a save rejects, into runtime_error
 * messages. RequireSavable only checks and throws, so it must run before the save it guards;
 * SaveImported writes without looking at problems.
 */
#include <Morvane/WorldJson/WorldJson.h>

#include <Morvane/BBB/detail/ExtractPath.h>

#include <stdexcept>

namespace Morvane::WorldJson {

namespace fs = std::filesystem;

std::string ProblemText(const fs::path& script, const WLD::Problem& problem) {
    std::string text = BBB::detail::EscapeControls(script.string());
    if (problem.m_Line > 0)
        text.append(":").append(std::to_string(problem.m_Line));
    return text.append(": ").append(problem.m_What);
}

std::string ProblemCount(const std::vector<WLD::Problem>& problems) {
    // The TooMany entry is a marker, not a counted problem: 1001 entries ending in it give "more
    // than 1000 problems".
    if (!problems.empty() && problems.back().m_Kind == WLD::Problem::Kind::TooMany)
        return "more than " + std::to_string(problems.size() - 1) + " problems";
    return std::to_string(problems.size()).append(problems.size() == 1 ? " problem" : " problems");
}

void RequireSavable(const WLD::WLDFile& world, const fs::path& script, bool force,
                    const SaveHints& hints) {
    const std::vector<WLD::Problem>& problems = world.Problems();
    if (!problems.empty() && !force) {
        const std::string of =
            problems.size() == 1 ? "" : " (the first of " + ProblemCount(problems) + ")";
        throw std::runtime_error(ProblemText(script, problems.front()) + of +
                                 "; not saved, since the script would lose what the reader "
                                 "guessed at: " +
                                 hints.list + ", " + hints.force + " saves all the same");
    }
    // With problems, reached only when forced; the entries past the cap were not kept, so they
    // cannot be named.
    if (!problems.empty() && problems.back().m_Kind == WLD::Problem::Kind::TooMany)
        throw std::runtime_error(ProblemText(script, problems.back()) +
                                 "; not saved, not even with " + hints.force +
                                 ", since a forced save names every line that it drops");
}

void SaveImported(const WorldScript& world, const fs::path& script, const fs::path& json) {
    try {
        world.Save(script);
    } catch (const std::invalid_argument& error) { // a value that no line reads back
        // Names the JSON input instead of the script; other exception types pass through
        // unchanged.
        throw std::runtime_error(json.string() + ": " + error.what() + "; nothing written");
    }
}

} // namespace Morvane::WorldJson
