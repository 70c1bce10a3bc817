// The world view: the world's picture, every value of its maps and regions, the problems of
// the script, and saving edited values through the world import under the save lock.

#include "FileLock.h"
#include "PlotCommands.h"
#include "Routes.h"
#include "World.h"

#include <Morvane/WorldJson/Document.h>
#include <Morvane/WorldJson/WorldJson.h>

#include <httplib.h>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

namespace {

Json ProblemsJson(const WLD::WLDFile& world) {
    Json problems = Json::array();
    for (const WLD::Problem& problem : world.Problems())
        problems.push_back(Json{{"line", problem.m_Line},
                                {"kind", std::string(WLD::Problem::KindName(problem.m_Kind))},
                                {"what", problem.m_What}});
    return problems;
}

std::string Picture(const WorldScript& world, const fs::path& path) {
    Plot::WorldPlotOptions options;
    options.title = path.filename().string();
    options.sees = true;
    return WorldPicture(world, options);
}

} // namespace

void AddWorldRoutes(httplib::Server& server, ServeContext& context) {
    GetJson(server, "/api/world", context, [&context](const httplib::Request& request) {
        const std::string file = Param(request, "file");
        const fs::path path = context.workspace.Existing(file);
        WorldScript world;
        LoadWorld(world, path);
        return Json{{"file", file},
                    {"document", WorldJson::Export(world, file)},
                    {"problems", ProblemsJson(world)},
                    {"svg", Picture(world, path)}};
    });

    // Values changed on the page, each as its JSON pointer into the export with the value
    // the page showed and the new one, applied to the script as it is on disk now: a value
    // changed there meanwhile to something else is a conflict, and nothing is written.
    PostJson(
        server, "/api/world/save", context, [&context](const httplib::Request&, const Json& body) {
            const std::string file = Text(body, "file");
            const fs::path path = context.workspace.Existing(file);
            const auto dry = body.find("dryRun");
            const bool dryRun = dry != body.end() && dry->is_boolean() && dry->get<bool>();
            const auto changes = body.find("changes");
            if (changes == body.end() || !changes->is_array())
                throw BadRequest("'changes' must be an array");
            const auto lock = LockUnlessDryRun({path}, dryRun, false);
            WorldScript world;
            LoadWorld(world, path);
            Json document = WorldJson::Export(world, file);
            Json conflicts = Json::array();
            for (const auto& change : *changes) {
                const Json::json_pointer at(change.at("path").get<std::string>());
                if (at.empty() || !document.contains(at) || at.to_string() == "/$schema" ||
                    at.to_string() == "/file")
                    throw BadRequest("'" + at.to_string() + "' names no value of the world");
                const Json& now = document.at(at);
                if (now != change.at("before") && now != change.at("after"))
                    conflicts.push_back(Json{{"path", at.to_string()},
                                             {"shown", change.at("before")},
                                             {"onDisk", now},
                                             {"wanted", change.at("after")}});
                else
                    document[at] = change.at("after");
            }
            if (!conflicts.empty())
                throw Failure(409,
                              file + " changed on disk since the page loaded it; nothing "
                                     "written (reload to see its values)",
                              Json{{"conflicts", std::move(conflicts)}});
            if (!WorldJson::Apply(world, document, "the edit"))
                return Json{{"isDryRun", dryRun}, {"changed", false}, {"written", Json::array()}};
            // A save would drop what the reader guessed at: the page offers no forced save.
            if (!world.Problems().empty())
                throw Failure(409,
                              WorldJson::ProblemText(file, world.Problems().front()) +
                                  "; a save would drop that line, so nothing is written "
                                  "(morvane world check lists every problem)",
                              Json{{"problems", ProblemsJson(world)}});
            if (!dryRun)
                WorldJson::SaveImported(world, path, "the edit");
            return Json{{"isDryRun", dryRun},
                        {"changed", true},
                        {"written", dryRun ? Json::array() : Json::array({file})}};
        });
}

} // namespace Morvane::Tool::Serve
