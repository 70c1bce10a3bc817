// The world view: the world's picture, every value of its maps and regions, the problems of
// the script, and saving the page's edit through the merging world import under the save
// lock.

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

    // The world as the page loaded it ("before", its "document") and as edited ("after"),
    // imported as 'world import' takes an export that records "before" as what was exported:
    // what the page changed is merged item by item into the script as it is on disk now, and
    // an item changed both there since the page loaded it and on the page is a conflict, which
    // writes nothing.
    PostJson(
        server, "/api/world/save", context, [&context](const httplib::Request&, const Json& body) {
            const std::string file = Text(body, "file");
            const fs::path path = context.workspace.Existing(file);
            const bool dryRun = Flag(body, "dryRun");
            const ShownAndEdited edit = ShownAndEditedOf(body, "the world as loaded and as edited");
            try { // every value of "before" as the export writes it, before its fingerprints
                WorldScript shown;
                WorldJson::Apply(shown, edit.before, "'before'");
            } catch (const std::runtime_error& wrong) {
                throw BadRequest(wrong.what());
            }
            Json document = edit.after;
            document["exported"] = WorldJson::Exported(edit.before);
            const auto lock = LockUnlessDryRun({path}, dryRun, false);
            WorldScript world;
            LoadWorld(world, path);
            const WorldJson::ImportResult result =
                WorldJson::Import(world, document, "the edit", WorldJson::Preference::None);
            if (!result.conflicts.empty()) {
                Json conflicts = Json::array();
                for (const WorldJson::Conflict& conflict : result.conflicts)
                    conflicts.push_back(Json{{"item", conflict.item}, {"what", conflict.what}});
                const std::size_t more = result.conflicts.size() - 1;
                throw Failure(409,
                              file +
                                  " changed on disk since the page loaded it, where the page "
                                  "changed it too: " +
                                  result.conflicts.front().item +
                                  (more > 0 ? " and " + Count(more, "more item") : "") +
                                  "; nothing written (reload to see its values)",
                              Json{{"conflicts", std::move(conflicts)}});
            }
            if (!result.changed)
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
