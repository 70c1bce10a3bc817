// The levels view: the levels of a static map archive, a level's flora records, and saving
// an edited level through the level writer, as 'morvane level import' does, under its lock.

#include "Errors.h"
#include "Level.h"
#include "LevelImport.h"
#include "Routes.h"

#include <httplib.h>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

namespace {

// The level `name` as 'level export' writes it, the one element of its "levels".
Json LevelDocument(const STB::STBWriter& writer, const std::string& name, const std::string& file) {
    return Json::parse(LevelFile::Export(writer, {name}, file)).at("levels").at(0);
}

} // namespace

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
        level["document"] = LevelDocument(OpenLevelWriter(path), name, file);
        level["isWritable"] = true;
        return level;
    });

    // The level as the page showed it ("before", its "document") and as edited ("after"),
    // imported as a level document that records "before" as what was exported: what the page
    // changed is merged record by record into the level as it is on disk now, and a record
    // (or the level's count of records) changed both on disk since the page read it and on
    // the page is a conflict, which writes nothing.
    PostJson(
        server, "/api/level/save", context, [&context](const httplib::Request&, const Json& body) {
            const std::string file = Text(body, "file");
            const fs::path path = context.workspace.Existing(file);
            const std::string name = Text(body, "level");
            const bool dryRun = Flag(body, "dryRun");
            const ShownAndEdited edit = ShownAndEditedOf(body, "the level as shown and as edited");
            LevelImport import(path, dryRun, false);
            const Json onDisk = LevelDocument(import.Writer(), name, file);
            if (edit.after.value("name", Json()) != onDisk.at("name") ||
                edit.before.value("name", Json()) != onDisk.at("name"))
                throw BadRequest("'before' and 'after' must keep the level's name, " +
                                 onDisk.at("name").get<std::string>());
            LevelFile::ImportResult result;
            try {
                const Json shown = {{"$schema", LevelFile::SchemaId},
                                    {"file", file},
                                    {"levels", Json::array({edit.before})}};
                const Json document = {
                    {"$schema", LevelFile::SchemaId},
                    {"file", file},
                    {"levels", Json::array({edit.after})},
                    {"exported", Json::parse(LevelFile::WithFingerprints(shown.dump(), "before"))
                                     .at("exported")}};
                result = import.Apply(document.dump(), "the edit");
            } catch (const LevelFile::ImportError& refused) { // the level shown, mistyped
                throw Failure(422, refused.what(), Json{{"problems", refused.Problems()}});
            } catch (const Refused& refused) { // a value out of range, a field mistyped
                throw Failure(422, refused.what(), Json{{"problems", refused.Problems()}});
            }
            if (result.Unsettled())
                throw Failure(409,
                              file + ": level '" + name +
                                  "' changed on disk since the page loaded it, where the page "
                                  "changed it too; nothing written (reload to see it)",
                              Json{{"onDisk", onDisk}});
            const auto progressId = body.find("progress");
            ProgressBoard::Sink progress(context.progress,
                                         progressId != body.end() && progressId->is_string()
                                             ? progressId->get<std::string>()
                                             : std::string());
            const bool written = import.Write(&progress);
            const auto flora = edit.after.find("flora");
            return Json{{"isDryRun", dryRun},
                        {"changed", result.Any()},
                        {"floraCount", flora != edit.after.end() && flora->is_array()
                                           ? flora->size()
                                           : onDisk.at("flora").size()},
                        {"written", written ? Json::array({file}) : Json::array()}};
        });
}

} // namespace Morvane::Tool::Serve
