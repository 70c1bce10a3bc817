// The levels view: the levels of a static map archive and a level's flora records.

#include "Level.h"
#include "Routes.h"

#include <httplib.h>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

void AddLevelRoutes(httplib::Server& server, ServeContext& context) {
    // The level library writes its diagnostic lines to standard output, which a lookup
    // captures for its duration: one lookup at a time.
    auto reading = std::make_shared<std::mutex>();

    GetJson(server, "/api/levels", context, [&context, reading](const httplib::Request& request) {
        const fs::path path = context.workspace.Existing(Param(request, "file"));
        const std::lock_guard<std::mutex> one(*reading);
        LevelArchive archive;
        OpenLevelArchive(archive, path);
        Json levels = Json::array();
        for (const auto& level : archive.LevelTable())
            levels.push_back(Json{{"name", level.first}, {"offset", level.second}});
        return Json{{"levels", std::move(levels)}};
    });

    GetJson(server, "/api/level", context, [&context, reading](const httplib::Request& request) {
        const std::string file = Param(request, "file");
        const fs::path path = context.workspace.Existing(file);
        const std::string name = Param(request, "name");
        const std::lock_guard<std::mutex> one(*reading);
        LevelArchive archive;
        OpenLevelArchive(archive, path);
        const LevelLookup lookup = LookUpLevel(archive, path, name);
        Json level = LevelJson(*lookup.level, name, file);
        level["diagnostics"] = lookup.diagnostics;
        level["isWritable"] = false;
        return level;
    });
}

} // namespace Morvane::Tool::Serve
