#include "Routes.h"

#include "Commands.h"
#include "Errors.h"
#include "FileLock.h"

#include <Morvane/CLRCore.h>

#include <httplib.h>

#include <sys/stat.h>

#include <charconv>
#include <system_error>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

FileStamp::FileStamp(const std::vector<fs::path>& files) {
    // A save puts a new file in the old one's place: its identity tells it apart even where
    // size and time (whose clock is coarse) are the same.
    for (const auto& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) {
            m_Values.insert(m_Values.end(), {0, 0, 0, 0, 0});
            continue;
        }
        m_Values.insert(m_Values.end(), {static_cast<std::uint64_t>(status.st_dev),
                                         static_cast<std::uint64_t>(status.st_ino),
                                         static_cast<std::uint64_t>(status.st_size),
                                         static_cast<std::uint64_t>(status.st_mtim.tv_sec),
                                         static_cast<std::uint64_t>(status.st_mtim.tv_nsec)});
    }
}

ProgressBoard::Sink::Sink(ProgressBoard& board, std::string id)
    : m_Board(board), m_Id(std::move(id)) {
    if (m_Id.size() > 64)
        throw BadRequest("a progress id is at most 64 characters");
    Initialize();
    SetValue(0);
}

ProgressBoard::Sink::~Sink() {
    const std::lock_guard<std::mutex> guard(m_Board.m_Mutex);
    m_Board.m_Values.erase(m_Id);
}

void ProgressBoard::Sink::SetValue(float value) {
    if (m_Id.empty())
        return;
    const std::lock_guard<std::mutex> guard(m_Board.m_Mutex);
    m_Board.m_Values[m_Id] = value;
}

std::optional<float> ProgressBoard::Value(const std::string& id) const {
    const std::lock_guard<std::mutex> guard(m_Mutex);
    const auto found = m_Values.find(id);
    if (found == m_Values.end())
        return std::nullopt;
    return found->second;
}

namespace {

// An error as one line, the workspace's own folder left out of the paths it names.
std::string Message(const std::exception& error, const ServeContext& context) {
    std::string text = DescribeError(error);
    const std::string root = context.workspace.Root().string() + "/";
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.erase(at, root.size());
    return text;
}

void SendJson(httplib::Response& response, int status, const Json& value) {
    response.status = status;
    response.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

} // namespace

void Answer(httplib::Response& response, const ServeContext& context,
            const std::function<void()>& route) {
    const auto fail = [&](int status, const std::exception& error, Json detail = Json::object()) {
        detail["error"] = Message(error, context);
        SendJson(response, status, detail);
    };
    try {
        route();
    } catch (const Failure& failure) {
        fail(failure.Status(), failure, failure.Detail());
    } catch (const BadRequest& error) {
        fail(400, error);
    } catch (const Json::exception& error) {
        fail(400, error);
    } catch (const OutsideWorkspace& error) {
        fail(403, error);
    } catch (const NotFound& error) {
        fail(404, error);
    } catch (const fs::filesystem_error& error) {
        fail(error.code() == std::errc::no_such_file_or_directory ? 404 : 500, error);
    } catch (const Busy& error) {
        fail(409, error);
    } catch (const CLRCore::FileChangedError& error) {
        fail(409, error);
    } catch (const Refused& error) {
        Json problems = Json::array();
        for (const auto& problem : error.Problems())
            problems.push_back(problem);
        fail(409, error, Json{{"problems", std::move(problems)}});
    } catch (const std::invalid_argument& error) {
        fail(400, error);
    } catch (const std::length_error& error) {
        fail(400, error);
    } catch (const std::out_of_range& error) {
        fail(404, error);
    } catch (const std::runtime_error& error) { // a damaged file, a refused save
        fail(422, error);
    } catch (const std::exception& error) {
        fail(500, error);
    }
}

void GetJson(httplib::Server& server, const std::string& pattern, ServeContext& context,
             JsonRoute route) {
    server.Get(pattern,
               [&context, route](const httplib::Request& request, httplib::Response& response) {
                   Answer(response, context, [&] { SendJson(response, 200, route(request)); });
               });
}

void PostJson(httplib::Server& server, const std::string& pattern, ServeContext& context,
              BodyRoute route) {
    server.Post(
        pattern, [&context, route](const httplib::Request& request, httplib::Response& response) {
            Answer(response, context, [&] {
                if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                    throw BadRequest("the body must be JSON (Content-Type: application/json)");
                const Json body = Json::parse(request.body);
                if (!body.is_object())
                    throw BadRequest("the body must be a JSON object");
                SendJson(response, 200, route(request, body));
            });
        });
}

std::string Param(const httplib::Request& request, const std::string& name) {
    if (!request.has_param(name.c_str()))
        throw BadRequest("missing parameter '" + name + "'");
    return request.get_param_value(name.c_str());
}

std::size_t CountParam(const httplib::Request& request, const std::string& name,
                       std::size_t fallback, std::size_t most) {
    if (!request.has_param(name.c_str()))
        return fallback;
    const std::string text = request.get_param_value(name.c_str());
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > most)
        throw BadRequest("parameter '" + name + "' must be a number from 0 to " +
                         std::to_string(most));
    return value;
}

std::string Text(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
        throw BadRequest(std::string("'") + name + "' must be a string");
    return found->get<std::string>();
}

bool Flag(const Json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_boolean() && found->get<bool>();
}

ShownAndEdited ShownAndEditedOf(const Json& body, const std::string& what) {
    const auto before = body.find("before");
    const auto after = body.find("after");
    if (before == body.end() || !before->is_object() || after == body.end() || !after->is_object())
        throw BadRequest("'before' and 'after' must be " + what);
    return {*before, *after};
}

void Preload(ServeContext& context, const std::vector<FoundFile>& files, std::stop_token stop) {
    // A definitions file goes with the names table of its folder whose name is its own with
    // "defs" as "names" (defs_xbox.bin, names_xbox.bin), as the page pairs them.
    const auto namesFor = [&files](const FoundFile& defs) -> const FoundFile* {
        const fs::path path(defs.path);
        std::string name = path.filename().string();
        if (const auto at = name.find("defs"); at != std::string::npos)
            name.replace(at, 4, "names");
        const std::string wanted = (path.parent_path() / name).generic_string();
        for (const auto& file : files)
            if (file.kind == FileKind::NamesTable && file.path == wanted)
                return &file;
        return nullptr;
    };
    for (const auto& file : files) {
        if (stop.stop_requested())
            return;
        try {
            if (file.kind == FileKind::Archive || file.kind == FileKind::StaticMap)
                PreloadArchive(context, context.workspace.Existing(file.path));
            else if (const FoundFile* names = namesFor(file);
                     file.kind == FileKind::Definitions && names != nullptr)
                PreloadDatabase(context, context.workspace.Existing(names->path),
                                context.workspace.Existing(file.path));
        } catch (const std::exception&) {
            // Damaged or gone: the page's request of it says why.
        }
    }
}

void AddWorkspaceRoutes(httplib::Server& server, ServeContext& context) {
    GetJson(server, "/api/workspace", context, [&context](const httplib::Request&) {
        Json files = Json::array();
        for (const auto& file : context.workspace.Discover()) {
            const char* kind = file.isPatch ? "patch" : nullptr;
            switch (file.kind) {
            case FileKind::NamesTable:
                kind = "names";
                break;
            case FileKind::Definitions:
                kind = "definitions";
                break;
            case FileKind::Archive:
                kind = "archive";
                break;
            case FileKind::StaticMap:
                kind = "levels";
                break;
            case FileKind::WorldScript:
                kind = "world";
                break;
            default:
                break;
            }
            if (kind != nullptr)
                files.push_back(Json{{"path", file.path}, {"kind", kind}, {"size", file.size}});
        }
        return Json{{"root", context.workspace.Root().filename().string()},
                    {"files", std::move(files)}};
    });
    GetJson(server, "/api/progress", context, [&context](const httplib::Request& request) {
        const auto value = context.progress.Value(Param(request, "id"));
        return Json{{"isRunning", value.has_value()}, {"value", value.value_or(1.0f)}};
    });
}

} // namespace Morvane::Tool::Serve
