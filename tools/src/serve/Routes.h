#pragma once

// What the routes of the workbench share: the workspace, the files loaded for reading (kept
// while they stay as they are on disk), and the way a route answers with JSON or an error.

#include "Output.h"
#include "Workspace.h"

#include <Morvane/CLRCore/ProgressInterface.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace Morvane::Tool::Serve {

/// A request the route cannot take: a missing or malformed parameter (status 400).
class BadRequest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// An answer other than success that carries JSON of its own (the conflicts of a merge, say).
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string& what, Json detail)
        : std::runtime_error(what), m_Status(status), m_Detail(std::move(detail)) {}
    int Status() const { return m_Status; }
    const Json& Detail() const { return m_Detail; }

private:
    int m_Status;
    Json m_Detail;
};

/// What a set of files looked like on disk: identity, size and modification time of each.
class FileStamp {
public:
    explicit FileStamp(const std::vector<std::filesystem::path>& files);
    friend bool operator==(const FileStamp&, const FileStamp&) = default;

private:
    std::vector<std::uint64_t> m_Values;
};

/// Objects loaded from files, kept for the next request while the files are unchanged on
/// disk and loaded again once another program (or a save of the workbench) changed them. A
/// user of an object holds its lock: the libraries' readers are not made for two threads.
template <class T> class FileCache {
public:
    struct Held {
        std::shared_ptr<T> object;
        std::unique_lock<std::mutex> lock;
        T* operator->() const { return object.get(); }
        T& operator*() const { return *object; }
    };

    /// The object loaded from `files`, loaded by `load` when there is none or the files
    /// changed since; two callers that find none load it once between them.
    Held Get(const std::vector<std::filesystem::path>& files,
             const std::function<std::unique_ptr<T>()>& load) {
        std::string key;
        for (const auto& file : files)
            key += file.string() + '\n';
        const FileStamp stamp(files);
        std::shared_ptr<std::mutex> loading;
        {
            const std::lock_guard<std::mutex> guard(m_Mutex);
            if (auto found = Current(key, stamp))
                return Hold(std::move(found));
            auto& one = m_Loading[key];
            if (!one)
                one = std::make_shared<std::mutex>();
            loading = one;
        }
        const std::lock_guard<std::mutex> one(*loading);
        {
            const std::lock_guard<std::mutex> guard(m_Mutex);
            if (auto found = Current(key, stamp))
                return Hold(std::move(found));
        }
        auto fresh = std::make_shared<Slot>(stamp, std::shared_ptr<T>(load()));
        {
            const std::lock_guard<std::mutex> guard(m_Mutex);
            m_Slots[key] = fresh;
        }
        return Hold(std::move(fresh));
    }

private:
    struct Slot {
        Slot(FileStamp loaded, std::shared_ptr<T> value)
            : stamp(std::move(loaded)), object(std::move(value)) {}
        FileStamp stamp;
        std::shared_ptr<T> object;
        std::mutex use;
    };
    // The slot of `key` when it was loaded from the files as `stamp` finds them.
    std::shared_ptr<Slot> Current(const std::string& key, const FileStamp& stamp) const {
        const auto found = m_Slots.find(key);
        return found != m_Slots.end() && found->second->stamp == stamp ? found->second : nullptr;
    }
    static Held Hold(std::shared_ptr<Slot> slot) {
        T* object = slot->object.get();
        std::unique_lock<std::mutex> use(slot->use);
        return Held{std::shared_ptr<T>(std::move(slot), object), std::move(use)};
    }

    std::mutex m_Mutex;
    std::map<std::string, std::shared_ptr<Slot>> m_Slots;
    std::map<std::string, std::shared_ptr<std::mutex>> m_Loading;
};

/// The progress of long work (writing an archive) that the page polls for while it waits:
/// each piece of work is named by an id that the page chose.
class ProgressBoard {
public:
    /// A sink that reports to the board under `id` while it lives (none for an empty id).
    class Sink : public CLRCore::ProgressInterface {
    public:
        Sink(ProgressBoard& board, std::string id);
        ~Sink() override;
        Sink(const Sink&) = delete;
        Sink& operator=(const Sink&) = delete;

    protected:
        void SetValue(float value) override;

    private:
        ProgressBoard& m_Board;
        std::string m_Id;
    };

    /// The fraction done of the work `id`, 0 to 1; none when no such work runs.
    std::optional<float> Value(const std::string& id) const;

private:
    mutable std::mutex m_Mutex;
    std::map<std::string, float> m_Values;
};

struct ArchiveIndex;
struct DatabaseIndex;

/// What every route works with.
struct ServeContext {
    explicit ServeContext(const std::filesystem::path& root) : workspace(root) {}

    Workspace workspace;
    FileCache<ArchiveIndex> archives;
    FileCache<DatabaseIndex> databases;
    ProgressBoard progress;
};

using JsonRoute = std::function<Json(const httplib::Request&)>;
using BodyRoute = std::function<Json(const httplib::Request&, const Json& body)>;

/// Adds a GET route answering with JSON, or with the error that the route threw as JSON
/// {"error": "..."} and a status that says what kind it was.
void GetJson(httplib::Server& server, const std::string& pattern, ServeContext& context,
             JsonRoute route);
/// Adds a POST route whose body is JSON.
void PostJson(httplib::Server& server, const std::string& pattern, ServeContext& context,
              BodyRoute route);
/// Runs `route`, answering with what it wrote in `response` or with the error it threw.
void Answer(httplib::Response& response, const ServeContext& context,
            const std::function<void()>& route);

/// The query parameter `name`, which must be there.
std::string Param(const httplib::Request& request, const std::string& name);
/// A count from the query (`fallback` when absent), refused above `most`.
std::size_t CountParam(const httplib::Request& request, const std::string& name,
                       std::size_t fallback, std::size_t most);
/// The member `name` of a request's JSON body as a string, which must be there.
std::string Text(const Json& body, const char* name);
/// The member `name` of a request's JSON body as a truth value: false unless it is `true`.
bool Flag(const Json& body, const char* name);

/// An edit's body: the file as the page showed it ("before") and as edited ("after").
struct ShownAndEdited {
    const Json& before;
    const Json& after;
};
/// The "before" and "after" objects of `body`, which must both be there; `what` says what
/// they hold in the refusal ("the level", "the world").
ShownAndEdited ShownAndEditedOf(const Json& body, const std::string& what);

void AddWorkspaceRoutes(httplib::Server& server, ServeContext& context);

/// Loads the archives and databases of `files` into the caches, so that the page's first
/// request of each finds it loaded; stops between two files once `stop` is requested. A
/// file that fails to load is left for a request to report.
void Preload(ServeContext& context, const std::vector<FoundFile>& files, std::stop_token stop);
/// Each loads one file (or pair) into its cache.
void PreloadArchive(ServeContext& context, const std::filesystem::path& archive);
void PreloadDatabase(ServeContext& context, const std::filesystem::path& names,
                     const std::filesystem::path& defs);
void AddArchiveRoutes(httplib::Server& server, ServeContext& context, std::size_t uploadLimit);
void AddDefsRoutes(httplib::Server& server, ServeContext& context);
void AddWorldRoutes(httplib::Server& server, ServeContext& context);
void AddLevelRoutes(httplib::Server& server, ServeContext& context);

} // namespace Morvane::Tool::Serve
