// The archives view: the entry tree, search, download, extraction, adding by upload, removal
// and compaction, through the archive library's reader and writer under the save lock.

#include "Archive.h"
#include "Commands.h"
#include "FileKind.h"
#include "FileLock.h"
#include "Routes.h"

#include <Morvane/BBB.h>
#include <Morvane/BBB/detail/ExtractPath.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

/// An open archive with each entry's name as extraction compares them (letter case ignored,
/// '/' between folders), for the tree and the search.
struct ArchiveIndex {
    BBB::BBBFile archive;
    // Runs parallel to the archive's entries: keys[i] is the key of Entries(i). Listing reads both
    // with the same index, so the two must keep the same length and order.
    std::vector<std::string> keys;
};

namespace {

// The bound given to CountParam for "limit". It caps the files of one answer; the subfolders of a
// listing are not paged.
constexpr std::size_t kMostPerPage = 5000;

// Looks the archive up in the cache by its path, with a loader that opens it and computes every
// key once, so that a listing compares ready keys. The loader holds `path` by reference and is
// therefore valid only while this call runs.
FileCache<ArchiveIndex>::Held OpenIndexed(ServeContext& context, const fs::path& path) {
    return context.archives.Get({path}, [&path] {
        auto index = std::make_unique<ArchiveIndex>();
        // The archive must be open before the next lines, which take the number of keys and the
        // names from it.
        LoadAs(FileKind::Archive, path, [&] { index->archive.Open(path, nullptr); });
        index->keys.reserve(static_cast<std::size_t>(index->archive.EntryCount()));
        for (std::int32_t i = 0; i < index->archive.EntryCount(); ++i)
            index->keys.push_back(BBB::detail::SameFileKey(index->archive.Entries(i).FileName()));
        return index;
    });
}

// The part of `name` after its first `skip` folders, up to the next separator.
std::string Component(const std::string& name, std::size_t skip) {
    // Steps past one separator for each skipped folder: "Textures/UI/a.dds" with skip 1 starts at
    // 9 and gives "UI". The name must have at least `skip` separators, since a failed search plus
    // 1 wraps to 0 and would start over at the front.
    std::size_t start = 0;
    for (std::size_t i = 0; i < skip; ++i)
        start = name.find_first_of("/\\", start) + 1;
    // Without a further separator the length comes out larger than what is left, and substr then
    // returns the rest of the name.
    return name.substr(start, name.find_first_of("/\\", start) - start);
}

// "textures/ui" as a key with the depth it has: 2.
std::size_t Depth(const std::string& folderKey) {
    // Counts separators, so the key must come without a trailing '/', which would add a level. The
    // empty key is the root, at depth 0.
    return folderKey.empty()
               ? 0
               : 1 + static_cast<std::size_t>(std::count(folderKey.begin(), folderKey.end(), '/'));
}

// The index is the entry's position in the archive, which the download route takes back as
// "index". It fits the archive as it was read here; adding or removing entries may shift it.
Json EntryJson(const BBB::BBBFile& archive, std::int32_t index) {
    const auto& entry = archive.Entries(index);
    return Json{{"index", index}, {"name", entry.FileName()}, {"size", entry.FileSize()}};
}

// One page of the folder `folder` (its subfolders with their file counts and sizes, then its
// files), or of the entries whose names hold `search`.
Json Listing(const ArchiveIndex& index, const std::string& folder, const std::string& search,
             std::size_t offset, std::size_t limit) {
    const BBB::BBBFile& archive = index.archive;
    // The folder goes through the same key function as the entries, so that plain comparison
    // ignores letter case. Trailing separators are dropped to make "textures/" and "textures" the
    // same request.
    std::string prefix = folder.empty() ? "" : BBB::detail::SameFileKey(folder);
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // Taken while the prefix has no trailing '/', as Depth requires. The '/' put back afterwards
    // keeps the folder "tex" from matching "textures/a.dds".
    const std::size_t depth = Depth(prefix);
    if (!prefix.empty())
        prefix += '/';
    // A search, when given, takes the place of the folder filter: the loop then looks through the
    // whole archive, and the prefix only reaches the answer.
    const std::string needle = search.empty() ? "" : BBB::detail::SameFileKey(search);

    struct Folder {
        std::string name;
        std::size_t count = 0;
        std::uint64_t bytes = 0;
    };
    // Keyed by the folded name, so spellings of a folder that differ in letter case are counted as
    // one, and the subfolders come out in key order.
    std::map<std::string, Folder> folders;
    Json files = Json::array();
    // Counts every match, also those before and after the page, and so becomes the total that the
    // page needs for its paging.
    std::size_t matches = 0;
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const std::string& key = index.keys[static_cast<std::size_t>(i)];
        if (!needle.empty()) {
            if (key.find(needle) == std::string::npos)
                continue;
        } else {
            // For the root the prefix is empty and this compares nothing with nothing, which lets
            // every entry through.
            if (key.compare(0, prefix.size(), prefix) != 0)
                continue;
            // A separator after the prefix means the entry lies deeper and only adds to a
            // subfolder. With the prefix "textures/" (9 characters) and the key
            // "textures/ui/a.dds" it is found at 11, so the subfolder's key is the 2 characters
            // "ui".
            const auto slash = key.find('/', prefix.size());
            if (slash != std::string::npos) {
                auto& sub = folders[key.substr(prefix.size(), slash - prefix.size())];
                // The first entry met in a subfolder gives the name shown, in the archive's own
                // spelling, because the key has lost its letter case.
                if (sub.count++ == 0)
                    sub.name = Component(archive.Entries(i).FileName(), depth);
                sub.bytes += archive.Entries(i).FileSize();
                continue;
            }
        }
        // With offset 200 and limit 100 this keeps matches 200 to 299, counted from 0. The loop
        // runs on after the page is full to complete the count.
        if (matches >= offset && files.size() < limit)
            files.push_back(EntryJson(archive, i));
        ++matches;
    }
    // Sent whole with every page, whatever the offset. During a search no subfolder is collected
    // and the list is empty.
    Json folderList = Json::array();
    for (const auto& [key, sub] : folders)
        folderList.push_back(Json{{"name", sub.name},
                                  {"path", prefix + key},
                                  {"count", sub.count},
                                  {"bytes", sub.bytes}});
    // "folder" carries a trailing '/' unless it is the root, while each subfolder's "path" has
    // none. Either form can be sent back as "folder", since trailing separators are stripped on
    // the way in.
    return Json{{"entryCount", archive.EntryCount()},
                {"folder", prefix},
                {"folders", std::move(folderList)},
                {"fileCount", matches},
                {"offset", offset},
                {"files", std::move(files)}};
}

// The file name of a download: the entry's last part, reduced to characters that need no
// quoting in a header.
std::string DownloadName(const std::string& name) {
    // Without a separator the failed search plus 1 wraps to 0, which keeps the whole name.
    std::string leaf = name.substr(name.find_last_of("/\\") + 1);
    // Replaces byte by byte: "Icon (1).dds" becomes "Icon__1_.dds". A quote or line break left in
    // would end the header's value early. The cast is needed because isalnum is undefined for
    // negative values.
    for (char& c : leaf)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    // A name that ends in a separator has no last part, and the download still needs a file name.
    return leaf.empty() ? "entry" : leaf;
}

// A missing field and a value of the wrong type are refused alike, but an empty array passes: a
// caller that needs at least one text must check for itself.
std::vector<std::string> Texts(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_array())
        throw BadRequest(std::string("'") + name + "' must be an array of strings");
    std::vector<std::string> texts;
    for (const auto& item : *found) {
        if (!item.is_string())
            throw BadRequest(std::string("'") + name + "' must be an array of strings");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// A field of a multipart upload, which must be there.
const std::string& Field(const httplib::Request& request, const char* name) {
    // The result refers into the request and is valid only as long as the request is.
    const auto found = request.files.find(name);
    if (found == request.files.end())
        throw BadRequest(std::string("the upload lacks its field '") + name + "'");
    return found->second.content;
}

std::string OptionalField(const httplib::Request& request, const char* name) {
    const auto found = request.files.find(name);
    return found == request.files.end() ? std::string() : found->second.content;
}

// A value that is no string counts as absent and is not refused, unlike in Texts. It serves the
// progress identifier, without which the work goes on.
std::string OptionalText(const Json& body, const char* name) {
    const auto found = body.find(name);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

// Makes the same lookup as the routes and drops the result, so that the opening and indexing
// happen ahead of a request. A failure to open reaches the caller.
void PreloadArchive(ServeContext& context, const fs::path& archive) {
    OpenIndexed(context, archive);
}

// The handlers keep a reference to `context`, which must outlive the server; the upload limit is
// copied into the one that needs it.
void AddArchiveRoutes(httplib::Server& server, ServeContext& context, std::size_t uploadLimit) {
    GetJson(server, "/api/archive", context, [&context](const httplib::Request& request) {
        const std::string file = Param(request, "file");
        const auto index = OpenIndexed(context, context.workspace.Existing(file));
        Json listing =
            Listing(*index, request.has_param("folder") ? request.get_param_value("folder") : "",
                    request.has_param("q") ? request.get_param_value("q") : "",
                    CountParam(request, "offset", 0, SIZE_MAX),
                    CountParam(request, "limit", 200, kMostPerPage));
        listing["file"] = file;
        return listing;
    });

    // Registered directly, since the reply is the entry's raw bytes where GetJson expects a Json
    // from its handler.
    server.Get("/api/archive/entry", [&context](const httplib::Request& request,
                                                httplib::Response& response) {
        Answer(response, context, [&] {
            const auto index =
                OpenIndexed(context, context.workspace.Existing(Param(request, "file")));
            // The bound keeps the later cast to a signed 32-bit index exact; whether the entry
            // exists is checked against the archive next.
            const std::size_t at =
                CountParam(request, "index", 0, static_cast<std::size_t>(INT32_MAX));
            if (at >= static_cast<std::size_t>(index->archive.EntryCount()))
                throw NotFound("no entry " + std::to_string(at) + " in the archive");
            const auto& entry = index->archive.Entries(static_cast<std::int32_t>(at));
            // Extracted before the response is touched, so a failure here leaves no download
            // header behind.
            const std::vector<std::uint8_t> data = index->archive.ExtractData(entry);
            response.set_header("Content-Disposition",
                                "attachment; filename=\"" + DownloadName(entry.FileName()) + "\"");
            response.set_content(std::string(data.begin(), data.end()), "application/octet-stream");
        });
    });

    PostJson(server, "/api/archive/extract", context,
             [&context](const httplib::Request&, const Json& body) {
                 const fs::path archivePath = context.workspace.Existing(Text(body, "file"));
                 const fs::path folder = context.workspace.Target(Text(body, "folder"));
                 // A reader of its own for this request, as extraction has no use for the index's
                 // keys.
                 BBB::BBBFile archive;
                 LoadAs(FileKind::Archive, archivePath,
                        [&] { archive.Open(archivePath, nullptr); });
                 // The patterns and the overwrite flag are read as arguments, so a malformed one
                 // is refused before extraction begins.
                 const ExtractResult result =
                     ExtractEntries(archive, archivePath, Texts(body, "patterns"), folder,
                                    Flag(body, "overwrite"), true);
                 return Json{{"folder", context.workspace.Relative(folder)},
                             {"written", result.names},
                             {"replaced", result.replaced},
                             {"unchanged", result.unchanged},
                             {"bytes", result.bytes}};
             });

    // Adds or replaces one entry from an uploaded file: multipart fields "file" (the
    // archive), "name" (the entry), "data" (the bytes) and "dryRun" ("true" to only say
    // what would be written).
    server.Post("/api/archive/add", [&context, uploadLimit](const httplib::Request& request,
                                                            httplib::Response& response) {
        Answer(response, context, [&] {
            if (!request.is_multipart_form_data())
                throw BadRequest("an upload must be multipart/form-data");
            const fs::path path = context.workspace.Existing(Field(request, "file"));
            const std::string& name = Field(request, "name");
            const std::string& data = Field(request, "data");
            // Checked before the lock is taken and the archive read, so an upload that is too
            // large holds up no other save.
            if (data.size() > uploadLimit)
                throw Failure(413,
                              "the upload is larger than the limit of " +
                                  std::to_string(uploadLimit) + " bytes",
                              Json::object());
            // Only the exact text "true" makes a dry run; "1" or "True" writes the archive.
            const bool dryRun = request.files.count("dryRun") > 0 &&
                                request.files.find("dryRun")->second.content == "true";
            // Taken before the archive is read and held to the end of the handler. Locked any
            // later, another save could change the file between the reading and the update, which
            // would then work from old contents.
            const auto lock = LockUnlessDryRun({path}, dryRun, false);
            BBB::BBBWriter writer = OpenArchiveWriter(path);
            // Must come before Add, after which it could no longer be told whether the entry is
            // new. The stored spelling is reported, as it may differ from the one sent.
            const std::int32_t existing = writer.Find(name);
            const std::string stored = existing >= 0 ? writer.EntryName(existing) : name;
            // A dry run makes this change in the writer too, so it meets the same refusals and
            // reports the same entry count; only Update is left out.
            writer.Add(name, std::vector<std::uint8_t>(data.begin(), data.end()));
            if (!dryRun) {
                ProgressBoard::Sink progress(context.progress, OptionalField(request, "progress"));
                writer.Update(&progress);
            }
            const Json result{{"file", context.workspace.Relative(path)},
                              {"isDryRun", dryRun},
                              {"name", stored},
                              {"isReplaced", existing >= 0},
                              {"bytes", data.size()},
                              {"entryCount", writer.EntryCount()},
                              {"written", dryRun
                                              ? Json::array()
                                              : Json::array({context.workspace.Relative(path)})}};
            response.set_content(result.dump(), "application/json; charset=utf-8");
        });
    });

    PostJson(server, "/api/archive/remove", context,
             [&context](const httplib::Request&, const Json& body) {
                 const fs::path path = context.workspace.Existing(Text(body, "file"));
                 const bool dryRun = Flag(body, "dryRun");
                 const auto lock = LockUnlessDryRun({path}, dryRun, false);
                 BBB::BBBWriter writer = OpenArchiveWriter(path);
                 const std::vector<std::string> names = Texts(body, "names");
                 // An empty list would otherwise rewrite the archive for no change.
                 if (names.empty())
                     throw BadRequest("no entry named to remove");
                 // The removals gather in the writer and reach the disk only with Update. If the
                 // third of three names is unknown, the exception leaves the file as it was,
                 // although two were already taken out of the writer.
                 for (const auto& name : names)
                     if (!writer.Remove(name))
                         throw NotFound("no entry named '" + name + "'; nothing was removed");
                 if (!dryRun) {
                     ProgressBoard::Sink progress(context.progress, OptionalText(body, "progress"));
                     writer.Update(&progress);
                 }
                 return Json{{"file", context.workspace.Relative(path)},
                             {"isDryRun", dryRun},
                             {"removed", names},
                             {"entryCount", writer.EntryCount()},
                             {"written", dryRun ? Json::array()
                                                : Json::array({context.workspace.Relative(path)})}};
             });

    PostJson(server, "/api/archive/compact", context,
             [&context](const httplib::Request&, const Json& body) {
                 const fs::path path = context.workspace.Existing(Text(body, "file"));
                 const fs::path output = context.workspace.Target(Text(body, "output"));
                 const bool dryRun = Flag(body, "dryRun");
                 // Covers both files, since one is read and the other written.
                 const auto lock = LockUnlessDryRun({path, output}, dryRun, false);
                 BBB::BBBWriter writer = OpenArchiveWriter(path);
                 const auto layout = Flag(body, "discardUncovered")
                                         ? BBB::BBBWriter::Layout::CompactDiscardingUncovered
                                         : BBB::BBBWriter::Layout::Compact;
                 // The planned size is the answer of a dry run; after a real save the size of the
                 // written file replaces it. Both use the same layout.
                 std::uint64_t size = writer.PlannedSize(layout);
                 // Read before Save, because the output may be the archive itself, whose old size
                 // would then be gone.
                 const std::uint64_t before = fs::file_size(path);
                 if (!dryRun) {
                     ProgressBoard::Sink progress(context.progress, OptionalText(body, "progress"));
                     writer.Save(output, &progress, layout);
                     size = fs::file_size(output);
                 }
                 return Json{{"file", context.workspace.Relative(path)},
                             {"output", context.workspace.Relative(output)},
                             {"isDryRun", dryRun},
                             {"before", before},
                             {"size", size},
                             {"written", dryRun
                                             ? Json::array()
                                             : Json::array({context.workspace.Relative(output)})}};
             });
}

} // namespace Morvane::Tool::Serve
