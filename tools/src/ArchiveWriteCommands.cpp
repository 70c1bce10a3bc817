// archive create / add / remove / compact: the commands that write archives.

#include "Archive.h"
#include "Commands.h"
#include "FileKind.h"
#include "FileLock.h"
#include "Glob.h"
#include "Output.h"
#include "Parallel.h"
#include "ProgressBar.h"
#include "StandardStreams.h"
#include "Suggest.h"

#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/STB/STBWriter.h>

#include "Cli.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace Morvane::Tool {

namespace fs = std::filesystem;
using BBB::BBBWriter;
using BBB::detail::EscapeControls;

BBB::BBBWriter OpenArchiveWriter(const fs::path& path) {
    std::optional<BBB::BBBWriter> writer;
    LoadAs(FileKind::Archive, path, [&] { writer.emplace(path); });
    return std::move(*writer);
}

namespace {

/// The entry of a static map archive that holds its level table.
constexpr const char* kStaticMapTable = "__STATIC_MAP_COMMON_HEADER__";

/// An archive is written through a file renamed into place, which standard output cannot be:
/// "-" is refused rather than taken as a file of that name.
void RefuseStandardOutput(const fs::path& target, const std::string& argument) {
    if (IsStandardStream(target))
        throw CLI::ValidationError(argument, "an archive cannot be written to standard output "
                                             "('-'); name the file to write");
}

/// Options that every writing command takes.
struct WriteOptions {
    fs::path archive;
    fs::path base = ".";
    std::vector<std::string> paths;
    std::vector<std::int32_t> indices;
    std::optional<std::string> name;
    std::string separator = "\\";
    fs::path output;
    bool dryRun = false;
    bool json = false;
    bool noWait = false;
    bool discardUncovered = false;
    bool quiet = false;
    unsigned jobs = 1;
};

/// One file to store and the entry name it gets.
struct FileToStore {
    std::string name;
    fs::path file;
    std::string key; ///< the name's detail::SameFileKey, where it was made
};

// Path text for messages and tables, with control characters escaped. The JSON output takes the
// plain path string instead.
std::string Shown(const fs::path& path) {
    return EscapeControls(path.string());
}

/// The entry name of `relative` (a path below the base folder): its parts joined with
/// `separator`; or, in `problem`, why it has none (a part that holds a backslash would read
/// as two folders).
std::optional<std::string> EntryName(const fs::path& relative, const std::string& separator,
                                     std::string& problem) {
    std::string name;
    for (const auto& part : relative) {
        const std::string text = part.string();
        if (text.find('\\') != std::string::npos) {
            problem = Shown(relative) + ": a backslash in a file or folder name would read as a "
                                        "folder separator in the archive";
            return std::nullopt;
        }
        if (!name.empty())
            name += separator;
        name += text;
    }
    return name;
}

/// The names that a pattern selecting nothing in `writer` is compared with.
std::vector<std::string> MemberNames(const BBBWriter& writer) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i)
        names.push_back(writer.EntryName(i));
    return MemberCandidates(names);
}

/// Throws, naming `folder` (the -C argument), when it is not there or not a folder: every
/// PATH would be missing otherwise, and the message would name the PATH.
void RequireFolder(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found)
        throw NotFound(Shown(folder) + ": no such folder (given with -C)");
    if (error)
        throw fs::filesystem_error("cannot look at the folder", folder, error);
    if (!fs::is_directory(status))
        throw NotFound(Shown(folder) + ": not a folder (given with -C)");
}

/// A folder that a PATH argument names, walked: as given, and its path below the base folder.
struct WalkedFolder {
    fs::path given;
    fs::path relative;
};

/// What the walk of the PATH arguments met, in its order: a file to store, named once the
/// walk is done (on the tool's threads), or a problem.
struct Found {
    fs::path file;
    fs::path relative; ///< the file's path below the base folder, unless met in `walked`
    const WalkedFolder* walked = nullptr;
    std::string problem; ///< set when there is nothing to store
    std::optional<FileToStore> store;
};

/// What the walk meets of the files and folders below a folder, `exclude` (the archive
/// written) left out.
class WalkMeeting {
public:
    explicit WalkMeeting(const fs::path& exclude)
        : m_Exclude(exclude), m_Excluded(CLRCore::detail::IdentityOf(exclude)) {}

    /// Notes in `found` what `item` (in `folder`) is to the walk: a file to store, a
    /// problem, or nothing; returns whether it is a folder to walk into.
    bool Meet(const fs::directory_entry& item, const WalkedFolder* folder,
              std::vector<Found>& found) const {
        std::error_code itemError;
        if (item.is_symlink(itemError) && item.is_directory(itemError)) {
            found.push_back(Problem(Shown(item.path()) + ": a link to a folder, which is not "
                                                         "followed; name the folder itself"));
        } else if (item.is_regular_file(itemError)) {
            AddFile(item.path(), {}, folder, item.is_symlink(itemError), found);
        } else if (item.is_directory(itemError)) {
            return true;
        } else {
            found.push_back(Problem(Shown(item.path()) +
                                    (itemError ? ": " + itemError.message()
                                               : std::string(": not a regular file or folder"))));
        }
        return false;
    }

    // Only a file of the archive's name, or a link, can be the archive: others are not looked
    // at once more.
    void AddFile(const fs::path& file, fs::path relative, const WalkedFolder* folder,
                 bool mayBeLink, std::vector<Found>& found) const {
        if ((mayBeLink || file.filename() == m_Exclude.filename()) && IsExcluded(file))
            return;
        found.push_back({file, std::move(relative), folder, {}, std::nullopt});
    }

    static Found Problem(std::string problem) {
        return {{}, {}, nullptr, std::move(problem), std::nullopt};
    }

private:
    bool IsExcluded(const fs::path& file) const {
        const auto identity = CLRCore::detail::IdentityOf(file);
        return m_Excluded && identity && identity->m_Device == m_Excluded->m_Device &&
               identity->m_Inode == m_Excluded->m_Inode;
    }

    const fs::path& m_Exclude;
    const std::optional<CLRCore::detail::FileIdentity> m_Excluded;
};

/// Walks a folder as a recursive directory iterator does (links not followed, a folder's
/// items in the system's order, each folder's contents right after it, the walk stopping
/// at the first error), on `jobs` threads: the folders near the top are listed a level at a
/// time, the folders of a level on the threads, until there are enough of them; then each of
/// those below is walked by one thread.
class ParallelWalk {
public:
    ParallelWalk(const WalkMeeting& meeting, const WalkedFolder& folder, unsigned jobs)
        : m_Meeting(meeting), m_Folder(folder) {
        m_Root.error = List(folder.given, m_Root);
        std::vector<Node*> level = Folders(m_Root);
        // Listing a level costs one call per folder; a walk of a few folders leaves threads idle.
        for (int depth = 0; depth < 3 && !level.empty() && level.size() < 8U * jobs; ++depth) {
            // The folders of a level are listed on the threads too: a level of few folders
            // that hold many files is much of the walk.
            ForEachInParallel(level.size(), jobs, [&](unsigned) {
                return [&](std::size_t first, std::size_t end) {
                    for (Node* node : std::span(level).subspan(first, end - first)) {
                        node->expanded = true;
                        node->error = List(node->item.path(), *node);
                    }
                };
            });
            std::vector<Node*> next;
            for (Node* node : level)
                for (Node* folder : Folders(*node))
                    next.push_back(folder);
            level = std::move(next);
        }
        ForEachInParallel(level.size(), jobs, [&](unsigned) {
            return [&](std::size_t first, std::size_t end) {
                for (Node* node : std::span(level).subspan(first, end - first))
                    WalkBelow(*node);
            };
        });
    }

    /// Appends what the walk met, in its order, to `found`; returns the error that stopped it.
    std::error_code Gather(std::vector<Found>& found) {
        found.reserve(found.size() + Met(m_Root)); // one move of each, into memory made once
        return Gather(m_Root, found);
    }

private:
    /// A folder met, or a run of the other things met between two folders of a listing.
    struct Node {
        fs::directory_entry item;   ///< a folder's
        std::vector<Found> found;   ///< a run's things; a folder walked (not listed): all below it
        std::vector<Node> children; ///< a listed folder's items
        bool folder = false;        ///< a folder to walk into
        bool expanded = false;      ///< listed here, its folders walked on their own
        std::error_code error;      ///< what stopped the walk in or below it
    };

    std::error_code List(const fs::path& path, Node& node) const {
        std::error_code error;
        fs::directory_iterator items(path, error);
        for (; !error && items != fs::directory_iterator(); items.increment(error)) {
            if (node.children.empty() || node.children.back().folder)
                node.children.emplace_back(); // the run after a folder
            if (!m_Meeting.Meet(*items, &m_Folder, node.children.back().found))
                continue;
            if (!node.children.back().found.empty())
                node.children.emplace_back(); // the run before it holds things
            Node& folder = node.children.back();
            folder.item = *items;
            folder.folder = true;
        }
        return error;
    }

    static std::vector<Node*> Folders(Node& node) {
        std::vector<Node*> folders;
        for (Node& child : node.children)
            if (child.folder)
                folders.push_back(&child);
        return folders;
    }

    void WalkBelow(Node& node) const {
        std::error_code error;
        fs::recursive_directory_iterator walk(node.item.path(), error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
            m_Meeting.Meet(*walk, &m_Folder, node.found);
        node.error = error;
    }

    /// How many things the walk met in or below `node`.
    static std::size_t Met(const Node& node) {
        std::size_t met = node.found.size();
        for (const Node& child : node.children)
            met += Met(child);
        return met;
    }

    static std::error_code Gather(Node& node, std::vector<Found>& found) {
        std::move(node.found.begin(), node.found.end(), std::back_inserter(found));
        if (node.error)
            return node.error;
        for (Node& child : node.children)
            if (const std::error_code error = Gather(child, found))
                return error;
        return {};
    }

    const WalkMeeting& m_Meeting;
    const WalkedFolder& m_Folder;
    Node m_Root;
};

/// The files that PATH arguments name below `base`, folders walked, with their entry names;
/// `exclude` (the archive written) is left out. What cannot be stored goes to `problems`.
/// Folders are walked, and the entry names made, on `jobs` threads.
std::vector<FileToStore> CollectFiles(const WriteOptions& options, const fs::path& exclude,
                                      std::vector<std::string>& problems) {
    RequireFolder(options.base);
    const fs::path base = fs::absolute(options.base).lexically_normal();
    const WalkMeeting meeting(exclude);
    std::vector<Found> found;
    const auto addProblem = [&](std::string problem) {
        found.push_back(WalkMeeting::Problem(std::move(problem)));
    };

    // The folders walked, for the files found in them; a list that never moves them.
    std::vector<std::unique_ptr<const WalkedFolder>> walked;
    for (const auto& argument : options.paths) {
        // Files are named as the user gave them; only the check that they lie below the
        // base folder works on absolute paths.
        const fs::path given = (options.base / Utf8Path(argument)).lexically_normal();
        fs::path relative = fs::absolute(given).lexically_normal().lexically_relative(base);
        if (relative == ".") {
            relative.clear(); // the folder itself: names start below it
        } else if (!options.name && (relative.empty() || *relative.begin() == "..")) {
            addProblem(Shown(argument) + ": lies outside the folder " + Shown(options.base) +
                       " that names are taken from (-C)");
            continue;
        }
        std::error_code error;
        const fs::file_status status = fs::status(given, error);
        if (status.type() == fs::file_type::not_found) {
            addProblem(Shown(argument) + ": no such file or folder");
            continue;
        }
        if (error) {
            addProblem(Shown(argument) + ": " + error.message());
            continue;
        }
        if (fs::is_regular_file(status)) {
            meeting.AddFile(given, relative, nullptr, true, found);
            continue;
        }
        if (!fs::is_directory(status)) {
            addProblem(Shown(argument) + ": not a regular file or folder");
            continue;
        }
        if (options.name) {
            addProblem(Shown(argument) + ": --name stores one file, not a folder");
            continue;
        }
        walked.push_back(std::make_unique<const WalkedFolder>(WalkedFolder{given, relative}));
        ParallelWalk walk(meeting, *walked.back(), options.jobs);
        if (const std::error_code walkError = walk.Gather(found))
            addProblem(Shown(argument) + ": cannot walk the folder: " + walkError.message());
    }

    // The entry names, each made on its own: the problems keep the walk's order.
    ForEachInParallel(found.size(), options.jobs, [&](unsigned) {
        return [&](std::size_t first, std::size_t end) {
            for (Found& item : std::span(found).subspan(first, end - first)) {
                if (!item.problem.empty())
                    continue;
                std::optional<std::string> name = options.name;
                if (!name) {
                    const fs::path below =
                        item.walked ? item.walked->relative /
                                          item.file.lexically_relative(item.walked->given)
                                    : item.relative;
                    name = EntryName(below, options.separator, item.problem);
                }
                if (name) {
                    std::string key = BBB::detail::SameFileKey(*name);
                    item.store =
                        FileToStore{std::move(*name), std::move(item.file), std::move(key)};
                }
            }
        };
    });
    // The files sorted by name; those of one name keep the walk's order, so that the sort
    // is the same at every job count. Each moves once, into its place.
    std::vector<std::size_t> order;
    order.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].store)
            order.push_back(i);
        else
            problems.push_back(std::move(found[i].problem));
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int compared = found[a].store->name.compare(found[b].store->name);
        return compared != 0 ? compared < 0 : a < b;
    });
    std::vector<FileToStore> files;
    files.reserve(order.size());
    for (const std::size_t i : order)
        files.push_back(std::move(*found[i].store));

    // The same file named twice (a folder and a file in it) is stored once; two files whose
    // names name one file of the archive, as extraction compares them, are refused.
    files.erase(std::unique(files.begin(), files.end(),
                            [](const FileToStore& a, const FileToStore& b) {
                                std::error_code error;
                                return a.name == b.name && fs::equivalent(a.file, b.file, error);
                            }),
                files.end());
    std::unordered_map<std::string_view, std::size_t> byKey;
    byKey.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [found, fresh] = byKey.try_emplace(files[i].key, i);
        if (!fresh)
            problems.push_back(Shown(files[found->second].file) + " and " + Shown(files[i].file) +
                               " give the same entry name \"" + EscapeControls(files[i].name) +
                               "\" (letter case and / versus \\ ignored)");
    }
    return files;
}

/// Throws Refused naming `target` when there are problems.
void RefuseOnProblems(const fs::path& target, std::vector<std::string> problems) {
    if (problems.empty())
        return;
    for (auto& problem : problems)
        problem = Shown(target) + ": " + problem;
    const std::string summary = Shown(target) +
                                ": nothing was written: " + Count(problems.size(), "problem") +
                                " with the files to store or their names";
    throw Refused(summary, std::move(problems));
}

/// The entries that AddFiles made or gave new data.
struct Added {
    std::vector<std::string> added;
    /// The entries' names as the archive spells them, which an entry keeps when it is replaced.
    std::vector<std::string> replaced;
};

/// Adds `files` to `writer`; the names it refuses become problems. The entries added and
/// replaced are told apart, and returned, only with `tellReplaced` (a new archive replaces
/// none). Each file and its name are checked on `jobs` threads, and added in order on this
/// one while the threads check those after it.
Added AddFiles(BBBWriter& writer, const std::vector<FileToStore>& files,
               std::vector<std::string>& problems, unsigned jobs, bool tellReplaced = true) {
    std::vector<std::optional<BBBWriter::CheckedFile>> checked(files.size());
    std::vector<std::string> refusals(files.size());
    Added result;
    const auto check = [&](unsigned) {
        return [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) {
                try {
                    checked[i].emplace(files[i].name, files[i].file);
                } catch (const std::invalid_argument& refused) {
                    refusals[i] = refused.what();
                } catch (const std::length_error& refused) {
                    refusals[i] = refused.what();
                } catch (const fs::filesystem_error& refused) {
                    refusals[i] = refused.code().message();
                }
            }
        };
    };
    const auto add = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            if (!checked[i]) {
                problems.push_back(Shown(files[i].file) + ": " + refusals[i]);
                continue;
            }
            if (!tellReplaced) {
                writer.Add(std::move(*checked[i]));
                continue;
            }
            const std::int32_t existing = writer.Find(files[i].name);
            std::string stored = existing >= 0 ? writer.EntryName(existing) : files[i].name;
            writer.Add(std::move(*checked[i]));
            (existing >= 0 ? result.replaced : result.added).push_back(std::move(stored));
        }
    };
    ForEachInParallelTakenInOrder(files.size(), jobs, check, add);
    return result;
}

// Sums the sizes the writer holds for these files, leaving out the archive's other entries. A name
// the writer does not know adds nothing.
std::uint64_t DataBytes(const BBBWriter& writer, const std::vector<FileToStore>& files) {
    std::uint64_t bytes = 0;
    for (const auto& file : files)
        if (const std::int32_t index = writer.Find(file.name); index >= 0)
            bytes += writer.EntrySize(index);
    return bytes;
}

/// "1 entry", "2 entries".
std::string Entries(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

/// "Created", or "Would create" for a dry run.
std::string Verb(bool dryRun, const char* done, const char* would) {
    // Both words bring their own trailing space: Verb(true, "Created ", "create ") gives "Would
    // create ".
    return dryRun ? std::string("Would ") + would : std::string(done);
}

/// Runs `body`; the writer's refusal of an archive past what its 32-bit offsets reach (a
/// std::length_error raised while it plans, before it writes) then names `archive`.
template <class Body> void NamingArchive(const fs::path& archive, Body body) {
    try {
        body();
    } catch (const std::length_error& refused) {
        throw std::runtime_error(Shown(archive) + ": nothing was written: " + refused.what());
    }
}

// Every file must already be in `writer`, as the result of Find is used without a check. The
// callers ensure this by refusing on problems first.
void ListFiles(const std::vector<FileToStore>& files, const BBBWriter& writer) {
    Table table({{"size", Table::Align::Right}, {"name"}, {"file"}});
    for (const auto& file : files)
        table.Add({std::to_string(writer.EntrySize(writer.Find(file.name))),
                   EscapeControls(file.name), Shown(file.file)});
    table.Print(std::cout);
}

/// Saves `writer` to `target` as Save does, the added files' data copied by `jobs` threads,
/// each through a copier of its own; one progress bar over the data for them all.
void SaveInParallel(BBBWriter& writer, const fs::path& target, unsigned jobs, bool quiet) {
    BBBWriter::PendingSave save = writer.BeginSave(target);
    const std::vector<std::int32_t>& entries = save.EntriesToCopy();
    std::uint64_t total = 0;
    for (const std::int32_t index : entries)
        total += writer.EntrySize(index);
    ProgressBar bar("Writing " + target.filename().string(), quiet);
    ByteProgress progress(bar, total);
    std::mutex progressLock;
    // The copiers are made here, on the save's thread, and each used by one thread.
    std::vector<BBBWriter::EntryCopier> copiers;
    for (unsigned thread = 0; thread < ThreadsFor(entries.size(), jobs); ++thread)
        copiers.push_back(save.Copier());
    ForEachInParallel(entries.size(), jobs, [&](unsigned thread) {
        return [&, copier = &copiers[thread]](std::size_t first, std::size_t end) {
            const auto run = std::span(entries).subspan(first, end - first);
            copier->Copy(run);
            std::uint64_t bytes = 0;
            for (const std::int32_t index : run)
                bytes += writer.EntrySize(index);
            const std::lock_guard lock(progressLock);
            progress.Advance(bytes);
        };
    });
    copiers.clear(); // their handles would keep the new file open
    save.Commit();
    progress.Finish();
}

/// Writes the archive that `writer` was fed with `files` (unless it is a dry run) and tells
/// what it holds.
void WriteCreated(const WriteOptions& options, const std::vector<FileToStore>& files,
                  BBBWriter& writer) {
    std::uint64_t bytes = 0; // every entry holds one of the files
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i)
        bytes += writer.EntrySize(i);
    std::uint64_t size = writer.PlannedSize();
    if (!options.dryRun) {
        const FileLock lock({options.archive}, !options.noWait);
        SaveInParallel(writer, options.archive, options.jobs, options.quiet);
        size = fs::file_size(options.archive);
    }
    if (options.json) {
        Json entries = Json::array();
        for (const auto& file : files)
            entries.push_back(Json{{"name", file.name},
                                   {"size", writer.EntrySize(writer.Find(file.name))},
                                   {"file", file.file.string()}});
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"isDryRun", options.dryRun},
                       {"entryCount", writer.EntryCount()},
                       {"bytes", bytes},
                       {"size", size},
                       {"entries", std::move(entries)}},
                  "archive-create");
        return;
    }
    if (options.dryRun)
        ListFiles(files, writer);
    if (options.quiet)
        return;
    std::cout << Verb(options.dryRun, "Created ", "create ") << Shown(options.archive) << ": "
              << Entries(files.size()) << " (" << Count(bytes, "byte") << " of data), "
              << Count(size, "byte") << '\n';
}

void CreateArchive(const WriteOptions& options) {
    std::vector<std::string> problems;
    std::vector<FileToStore> files = CollectFiles(options, options.archive, problems);
    BBBWriter writer;
    AddFiles(writer, files, problems, options.jobs, false);
    RefuseOnProblems(options.archive, std::move(problems));
    WriteCreated(options, files, writer);
    ReleaseInParallel(std::move(writer), files, options.jobs);
}

void AddToArchive(const WriteOptions& options) {
    const auto lock = LockUnlessDryRun({options.archive}, options.dryRun, !options.noWait);
    BBBWriter writer = OpenArchiveWriter(options.archive);
    std::vector<std::string> problems;
    const auto files = CollectFiles(options, options.archive, problems);
    if (files.empty() && problems.empty())
        problems.push_back("no file to add");
    const auto [added, replaced] = AddFiles(writer, files, problems, options.jobs);
    RefuseOnProblems(options.archive, std::move(problems));
    const std::uint64_t bytes = DataBytes(writer, files);
    if (!options.dryRun) {
        ProgressBar bar("Updating " + options.archive.filename().string(), options.quiet);
        writer.Update(bar.Start());
    }
    if (options.json) {
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"isDryRun", options.dryRun},
                       {"added", added},
                       {"replaced", replaced},
                       {"bytes", bytes},
                       {"entryCount", writer.EntryCount()},
                       {"size", fs::file_size(options.archive)}},
                  "archive-add");
        return;
    }
    if (options.dryRun)
        ListFiles(files, writer);
    if (options.quiet)
        return;
    std::cout << Verb(options.dryRun, "Updated ", "update ") << Shown(options.archive) << ": "
              << added.size() << " added, " << replaced.size() << " replaced ("
              << Count(bytes, "byte") << " of data)\n";
}

void RemoveFromArchive(const WriteOptions& options) {
    const auto lock = LockUnlessDryRun({options.archive}, options.dryRun, !options.noWait);
    BBBWriter writer = OpenArchiveWriter(options.archive);
    std::vector<bool> used(options.paths.size(), false);
    std::set<std::string> keys;
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i)
        for (std::size_t k = 0; k < options.paths.size(); ++k)
            if (SelectsMember(options.paths[k], writer.EntryName(i))) {
                used[k] = true;
                keys.insert(BBB::detail::SameFileKey(writer.EntryName(i)));
            }
    for (std::size_t k = 0; k < options.paths.size(); ++k)
        if (!used[k])
            throw NotFound(Shown(options.archive) + ": no entry matches '" + options.paths[k] +
                           "'" + DidYouMean(options.paths[k], MemberNames(writer), false) +
                           "; nothing was removed");
    for (const std::int32_t index : options.indices)
        if (index < 0 || index >= writer.EntryCount())
            throw NotFound(Shown(options.archive) + ": no entry " + std::to_string(index) +
                           " (it holds " + Entries(static_cast<std::size_t>(writer.EntryCount())) +
                           "); nothing was removed");
    // Every entry of a matched name goes, as the game cannot tell them apart; an index takes
    // one entry alone, to keep one of two entries of one file.
    const std::set<std::int32_t> chosen(options.indices.begin(), options.indices.end());
    std::vector<std::string> removed;
    std::vector<std::int32_t> gone;
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i)
        if (chosen.contains(i) || keys.contains(BBB::detail::SameFileKey(writer.EntryName(i)))) {
            removed.push_back(writer.EntryName(i));
            gone.push_back(i);
        }
    for (auto index = gone.rbegin(); index != gone.rend(); ++index)
        writer.RemoveAt(*index);
    if (!options.dryRun) {
        ProgressBar bar("Updating " + options.archive.filename().string(), options.quiet);
        writer.Update(bar.Start());
    }
    if (options.json) {
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"isDryRun", options.dryRun},
                       {"removed", removed},
                       {"entryCount", writer.EntryCount()},
                       {"size", fs::file_size(options.archive)}},
                  "archive-remove");
        return;
    }
    if (options.dryRun)
        for (const auto& name : removed)
            std::cout << EscapeControls(name) << '\n';
    if (options.quiet)
        return;
    std::cout << Verb(options.dryRun, "Updated ", "update ") << Shown(options.archive) << ": "
              << removed.size() << " removed, "
              << Entries(static_cast<std::size_t>(writer.EntryCount())) << " left\n";
}

void CompactArchive(const WriteOptions& options) {
    const auto lock =
        LockUnlessDryRun({options.archive, options.output}, options.dryRun, !options.noWait);
    BBBWriter writer = OpenArchiveWriter(options.archive);
    const std::uint64_t before = fs::file_size(options.archive);
    const auto layout = options.discardUncovered ? BBBWriter::Layout::CompactDiscardingUncovered
                                                 : BBBWriter::Layout::Compact;
    std::uint64_t size = 0;
    try {
        size = writer.PlannedSize(layout);
    } catch (const CLRCore::FormatError&) {
        throw;
    } catch (const std::runtime_error& refused) {
        // The library names its layout; the tool's user has the option instead.
        std::string message = refused.what();
        const std::string layoutName = "CompactDiscardingUncovered";
        if (const auto at = message.find(layoutName); at != std::string::npos)
            message.replace(at, layoutName.size(), "--discard-uncovered");
        throw std::runtime_error(message);
    }
    if (!options.dryRun) {
        ProgressBar bar("Writing " + options.output.filename().string(), options.quiet);
        // A static map's level table points at blocks inside entries that move, and at
        // blocks that lie outside every entry: it is rewritten to follow them.
        if (writer.Find(kStaticMapTable) >= 0)
            STB::STBWriter(options.archive).Save(options.output, bar.Start(), layout);
        else
            writer.Save(options.output, bar.Start(), layout);
        size = fs::file_size(options.output);
    }
    if (options.json) {
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"output", options.output.string()},
                       {"isDryRun", options.dryRun},
                       {"entryCount", writer.EntryCount()},
                       {"before", before},
                       {"size", size}},
                  "archive-compact");
        return;
    }
    if (options.quiet)
        return;
    std::cout << Verb(options.dryRun, "Wrote ", "write ") << Shown(options.output) << ": "
              << Entries(static_cast<std::size_t>(writer.EntryCount())) << ", "
              << Count(size, "byte") << " (from " << Count(before, "byte") << ")\n";
}

// The --json help of every command here.
constexpr const char* kJsonSummary = "Write a JSON summary";

void AddCommonFlags(CLI::App* command, WriteOptions& options) {
    AddQuietFlag(*command, options.quiet);
    command->add_flag("--dry-run", options.dryRun,
                      "Check everything and show what would be written, but write nothing");
    AddNoWaitFlag(*command, options.noWait);
}

// Shared by create and add, the two commands that derive entry names from paths.
void AddSourceOptions(CLI::App* command, WriteOptions& options) {
    command
        ->add_option("-C,--directory", options.base,
                     "The folder that PATHs and entry names are relative to")
        ->capture_default_str();
    command
        ->add_option("--separator", options.separator,
                     "The folder separator in entry names: \\ as the game's archives have "
                     "it, or /")
        ->check(CLI::IsMember({"\\", "/"}))
        ->capture_default_str();
}

} // namespace

void AddArchiveWriteCommands(CLI::App& archive) {
    auto create = std::make_shared<WriteOptions>();
    auto* createCommand = AddJsonSubcommand(
        archive, "create",
        "Create an archive of files and folders (folders walked), entries sorted by "
        "name; names that collide or cannot be stored are refused before anything is "
        "written",
        create->json, kJsonSummary);
    createCommand
        ->add_option("OUT", create->archive, "The archive to write (replaced if it exists)")
        ->required();
    createCommand->add_option("PATH", create->paths, "Files and folders to store")->required();
    AddSourceOptions(createCommand, *create);
    AddCommonFlags(createCommand, *create);
    AddJobsOption(*createCommand, create->jobs);
    createCommand->callback([create] {
        RefuseStandardOutput(create->archive, "OUT");
        NamingArchive(create->archive, [&] { CreateArchive(*create); });
    });

    auto add = std::make_shared<WriteOptions>();
    auto* addCommand = AddJsonSubcommand(
        archive, "add",
        "Add files and folders to an archive in place; an entry that names the same "
        "file (letter case and / versus \\ ignored) gets the new data",
        add->json, kJsonSummary);
    addCommand->add_option("ARCHIVE", add->archive, "The archive")->required();
    addCommand->add_option("PATH", add->paths, "Files and folders to store")->required();
    AddSourceOptions(addCommand, *add);
    addCommand->add_option("--name", add->name,
                           "The entry name for a single file, instead of its path");
    AddCommonFlags(addCommand, *add);
    addCommand->callback([add] { NamingArchive(add->archive, [&] { AddToArchive(*add); }); });

    auto remove = std::make_shared<WriteOptions>();
    auto* removeCommand =
        AddJsonSubcommand(archive, "remove",
                          "Remove the entries matching the patterns, or given by --index, from an "
                          "archive in place",
                          remove->json, kJsonSummary);
    removeCommand->add_option("ARCHIVE", remove->archive, "The archive")->required();
    removeCommand->add_option("PATTERN", remove->paths,
                              std::string(kMemberPatternHelp) +
                                  "; every entry of a matched file goes");
    removeCommand
        ->add_option("--index", remove->indices,
                     "The number of one entry to remove alone, as 'archive list' shows "
                     "it (repeatable): keeps the other of two entries of one file")
        ->allow_extra_args(false);
    AddCommonFlags(removeCommand, *remove);
    removeCommand->callback([remove] {
        if (remove->paths.empty() && remove->indices.empty())
            throw CLI::RequiredError("PATTERN or --index");
        NamingArchive(remove->archive, [&] { RemoveFromArchive(*remove); });
    });

    auto compact = std::make_shared<WriteOptions>();
    auto* compactCommand =
        AddJsonSubcommand(archive, "compact",
                          "Write a copy of an archive with only its entries' data, back to back; "
                          "refused when it holds data outside every entry (a static map's levels)",
                          compact->json, kJsonSummary);
    compactCommand->add_option("ARCHIVE", compact->archive, "The archive")->required();
    compactCommand->add_option("-o,--output", compact->output, "The archive to write")->required();
    compactCommand->add_flag("--discard-uncovered", compact->discardUncovered,
                             "Drop the bytes that no entry covers instead of refusing: what "
                             "'add' and 'remove' left behind, but also data that a static map's "
                             "level table points at");
    AddCommonFlags(compactCommand, *compact);
    compactCommand->callback([compact] {
        RefuseStandardOutput(compact->output, "--output");
        NamingArchive(compact->output, [&] { CompactArchive(*compact); });
    });
}

} // namespace Morvane::Tool
