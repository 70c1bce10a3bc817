#include "Archive.h"
#include "Commands.h"
#include "FileKind.h"
#include "Glob.h"
#include "Parallel.h"
#include "ProgressBar.h"
#include "StandardStreams.h"

#include "Suggest.h"

#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/Tool/JsonText.h>

#include "Cli.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace Morvane::Tool {

namespace fs = std::filesystem;
using BBB::detail::EscapeControls;

// Names pass through EscapeControls because a stored name may hold control characters, which would
// otherwise reach the terminal and break the table's rows.
void PrintArchiveListing(BBB::BBBFile& archive, std::ostream& out) {
    Table table({{"index", Table::Align::Right},
                 {"size", Table::Align::Right},
                 {"offset", Table::Align::Right},
                 {"name"}});
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const auto& entry = archive.Entries(i);
        table.Add({std::to_string(i), std::to_string(entry.FileSize()),
                   std::to_string(entry.FileOffset()), EscapeControls(entry.FileName())});
    }
    table.Print(out);
}

void PrintArchiveListingJson(BBB::BBBFile& archive, const fs::path& path, std::ostream& out) {
    const Json head = WithSchema(
        Json{{"file", path.string()}, {"entryCount", archive.EntryCount()}}, "archive-list");
    WriteWithArray(
        head, "entries", static_cast<std::size_t>(archive.EntryCount()),
        [&](std::size_t i) {
            const auto index = static_cast<std::int32_t>(i);
            const auto& entry = archive.Entries(index);
            return Json{{"index", index},
                        {"name", entry.FileName()},
                        {"size", entry.FileSize()},
                        {"offset", entry.FileOffset()}};
        },
        [&](std::string_view piece) { out << piece; });
}

std::vector<std::string> MemberCandidates(const std::vector<std::string>& names) {
    std::vector<std::string> candidates;
    std::unordered_set<std::string> seen;
    for (const auto& name : names) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            if (seen.insert(path.substr(0, slash)).second)
                candidates.push_back(path.substr(0, slash));
        if (seen.insert(path).second)
            candidates.push_back(path);
    }
    return candidates;
}

namespace {

/// One chosen entry and the file it is written to.
struct PlannedFile {
    enum class Action {
        Write,      ///< no file there yet
        Replace,    ///< a file there differs from the entry (with overwrite)
        Keep,       ///< a file there holds the entry's data already: left alone
        Superseded, ///< a later entry writes the same file (with overwrite)
    };
    std::int32_t index;
    BBB::BBBEntry* entry;
    fs::path relative;
    std::string key; ///< detail::SameFileKey of the name: equal keys, one file
    Action action = Action::Write;
    /// The first of the file's folders that is missing from the disk (empty when they are
    /// all there): the folder below which everything is this extraction's.
    fs::path missing;
};

/// Whether the regular file `path` holds exactly the data of `entry`, read from `archive`
/// block by block. Throws std::system_error when `path` cannot be read.
bool HoldsEntryData(CLRCore::FileStream& archive, const BBB::BBBEntry& entry,
                    const fs::path& path) {
    CLRCore::FileStream file(path, CLRCore::FileStream::Mode::Open,
                             CLRCore::FileStream::Access::Read);
    const std::uint64_t size = entry.FileSize();
    if (static_cast<std::uint64_t>(file.Length()) != size ||
        std::uint64_t{entry.FileOffset()} + size > static_cast<std::uint64_t>(archive.Length()))
        return false; // data past the archive's end: the extraction reports them
    constexpr std::uint32_t Block = 256 * 1024;
    const CLRCore::detail::AlignedBuffer stored(Block);
    const CLRCore::detail::AlignedBuffer onDisk(Block);
    archive.SetPosition(entry.FileOffset());
    for (std::uint64_t done = 0; done < size;) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(Block, size - done));
        if (CLRCore::FileControl::Read(archive, stored.Data(), count) != count ||
            CLRCore::FileControl::Read(file, onDisk.Data(), count) != count ||
            !std::equal(stored.Data(), stored.Data() + count, onDisk.Data()))
            return false;
        done += count;
    }
    return true;
}

/// " (letter case ignored)" when `path` is not byte for byte the start of `other`'s path.
std::string CaseNote(const PlannedFile& path, const PlannedFile& other) {
    const std::string own = path.relative.generic_string();
    // Comparing a prefix serves both kinds of clash. For two names of one file it covers the whole
    // path; for a file "Data" against "data/a.txt" it compares "Data" with "data" and adds the
    // note.
    return other.relative.generic_string().compare(0, own.size(), own) == 0
               ? ""
               : " (letter case ignored)";
}

std::string Label(const PlannedFile& file) {
    return "entry " + std::to_string(file.index) + " \"" + EscapeControls(file.entry->FileName()) +
           "\"";
}

/// Looks at places on disk by name, links not followed, once each: entries share their
/// folders, and a place found missing hides everything below it.
class DiskLook {
public:
    struct Seen {
        fs::file_status status;
        std::error_code error;
    };

    const Seen& At(const fs::path& at) {
        const auto [found, fresh] = m_Seen.try_emplace(at.native());
        if (fresh)
            found->second.status = fs::symlink_status(at, found->second.error);
        return found->second;
    }

private:
    std::unordered_map<fs::path::string_type, Seen> m_Seen;
};

/// What stands on disk in the way of writing `relative` under `folder`, if anything; sets
/// `exists` when a regular file stands in the file's own place, and `missing` to the first
/// of its folders that is missing (below `folder`; empty when none is).
std::optional<std::string> InTheWay(DiskLook& disk, const fs::path& folder,
                                    const fs::path& relative, bool& exists, fs::path& missing) {
    exists = false;
    missing.clear();
    fs::path at = folder;
    fs::path below;
    auto part = relative.begin();
    while (true) {
        at /= *part;
        below /= *part;
        const bool last = ++part == relative.end();
        const DiskLook::Seen& seen = disk.At(at);
        const fs::file_status status = seen.status;
        if (status.type() == fs::file_type::not_found) {
            if (!last)
                missing = std::move(below);
            return std::nullopt; // nothing below it exists either
        }
        const std::string shown = EscapeControls(at.string());
        if (seen.error)
            return shown + " cannot be looked at: " + seen.error.message();
        if (fs::is_symlink(status))
            return shown + " is a link, which extraction does not follow";
        if (last) {
            exists = fs::is_regular_file(status);
            return fs::is_directory(status) ? std::optional(shown + " is a folder") : std::nullopt;
        }
        if (!fs::is_directory(status))
            return shown + " is a file where a folder goes";
    }
}

/// Checks every name of `chosen` against the others and against the disk before anything is
/// written; throws Refused listing every problem.
std::vector<PlannedFile>
PlanExtraction(const std::vector<std::pair<std::int32_t, BBB::BBBEntry*>>& chosen,
               const fs::path& archivePath, const fs::path& folder, bool overwrite) {
    const std::string archiveName = EscapeControls(archivePath.string());
    std::vector<std::string> problems;
    std::vector<PlannedFile> files;
    for (const auto& [index, entry] : chosen) {
        try {
            fs::path relative = BBB::detail::SafeRelativePath(entry->FileName(), folder);
            files.push_back({index,
                             entry,
                             std::move(relative),
                             BBB::detail::SameFileKey(entry->FileName()),
                             PlannedFile::Action::Write,
                             {}});
        } catch (const std::invalid_argument& refused) {
            problems.push_back(archiveName + ": " + refused.what());
        }
    }

    bool sameFile = false;
    std::unordered_map<std::string, std::size_t> byKey; // the first, or with overwrite the last
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [found, fresh] = byKey.try_emplace(files[i].key, i);
        if (fresh)
            continue;
        sameFile = true;
        if (overwrite) {
            files[found->second].action = PlannedFile::Action::Superseded;
            found->second = i;
        } else {
            const PlannedFile& first = files[found->second];
            problems.push_back(archiveName + ": " + Label(first) + " and " + Label(files[i]) +
                               " name the same file" + CaseNote(first, files[i]));
        }
    }

    // Every folder that some entry's path needs, with the first entry that needs it.
    std::unordered_map<std::string, std::size_t> folders;
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t slash = files[i].key.find('/'); slash != std::string::npos;
             slash = files[i].key.find('/', slash + 1))
            folders.try_emplace(files[i].key.substr(0, slash), i);
    for (const auto& file : files)
        if (const auto found = folders.find(file.key); found != folders.end())
            problems.push_back(archiveName + ": " + Label(file) + " is a file where " +
                               Label(files[found->second]) + " needs a folder" +
                               CaseNote(file, files[found->second]));

    // A file already there is compared with its entry: one that holds the entry's data is
    // left alone, one that differs (the user's edit, perhaps) is replaced only when asked.
    std::unique_ptr<CLRCore::FileStream> archiveFile;
    bool differs = false;
    DiskLook disk;
    for (auto& file : files) {
        if (file.action == PlannedFile::Action::Superseded)
            continue;
        bool exists = false;
        if (const auto obstacle = InTheWay(disk, folder, file.relative, exists, file.missing)) {
            problems.push_back(archiveName + ": " + Label(file) + ": " + *obstacle);
            continue;
        }
        if (!exists)
            continue;
        const fs::path target = folder / file.relative;
        try {
            if (!archiveFile)
                archiveFile = std::make_unique<CLRCore::FileStream>(
                    archivePath, CLRCore::FileStream::Mode::Open,
                    CLRCore::FileStream::Access::Read);
            if (HoldsEntryData(*archiveFile, *file.entry, target)) {
                file.action = PlannedFile::Action::Keep;
            } else if (overwrite) {
                file.action = PlannedFile::Action::Replace;
            } else {
                differs = true;
                problems.push_back(archiveName + ": " + Label(file) + ": " +
                                   EscapeControls(target.string()) +
                                   " exists and differs from the entry");
            }
        } catch (const std::system_error& error) {
            problems.push_back(archiveName + ": " + Label(file) + ": " +
                               EscapeControls(target.string()) +
                               " cannot be compared with the entry: " + error.code().message());
        }
    }

    if (!problems.empty()) {
        std::string summary = archiveName +
                              ": nothing was extracted: " + Count(problems.size(), "problem") +
                              " with the entries' names or their places on disk";
        if (differs)
            summary += "; --overwrite replaces the files that differ from their entries";
        if (sameFile && !overwrite)
            summary += "; the archive holds more than one entry for a file: keep one with "
                       "'morvane archive remove " +
                       archiveName +
                       " --index N', N the number of each entry you do not want, or "
                       "extract the later ones with --overwrite";
        throw Refused(summary, std::move(problems));
    }
    return files;
}

} // namespace

namespace {

/// The entries that `patterns` select (all for none); NotFound for a pattern that selects
/// nothing, with the nearest name.
std::vector<std::pair<std::int32_t, BBB::BBBEntry*>>
SelectEntries(BBB::BBBFile& archive, const fs::path& archivePath,
              const std::vector<std::string>& patterns) {
    std::vector<std::pair<std::int32_t, BBB::BBBEntry*>> chosen;
    std::vector<bool> used(patterns.size(), false);
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        auto& entry = archive.Entries(i);
        bool match = patterns.empty();
        for (std::size_t k = 0; k < patterns.size(); ++k)
            if (SelectsMember(patterns[k], entry.FileName())) {
                match = true;
                used[k] = true;
            }
        if (match)
            chosen.emplace_back(i, &entry);
    }
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (!used[k]) {
            std::vector<std::string> names;
            for (std::int32_t i = 0; i < archive.EntryCount(); ++i)
                names.push_back(archive.Entries(i).FileName());
            throw NotFound(archivePath.string() + ": no entry matches '" + patterns[k] + "'" +
                           DidYouMean(patterns[k], MemberCandidates(names), false));
        }
    return chosen;
}

} // namespace

ExtractResult ExtractEntries(BBB::BBBFile& archive, const fs::path& archivePath,
                             const std::vector<std::string>& patterns, const fs::path& folder,
                             bool overwrite, bool quiet, unsigned jobs) {
    const auto chosen = SelectEntries(archive, archivePath, patterns);
    using Action = PlannedFile::Action;
    const std::vector<PlannedFile> files = PlanExtraction(chosen, archivePath, folder, overwrite);
    ExtractResult result;
    std::vector<const PlannedFile*> toWrite;
    std::uint64_t total = 0;
    for (const auto& file : files) {
        if (file.action == Action::Superseded) {
            result.superseded.push_back(file.entry->FileName());
        } else if (file.action == Action::Keep) {
            result.unchanged.push_back(file.entry->FileName());
        } else {
            toWrite.push_back(&file);
            total += file.entry->FileSize();
        }
    }

    // Folders missing from the disk are written whole under hidden names and put in place
    // once complete, which costs less per file than a file made unnamed and linked in.
    std::vector<fs::path> missing;
    std::unordered_set<fs::path::string_type> seen;
    for (const PlannedFile* file : toWrite)
        if (!file->missing.empty() && seen.insert(file->missing.native()).second)
            missing.push_back(file->missing);
    fs::create_directories(folder);
    BBB::ExtractionJob job(folder, missing);
    ProgressBar bar("Extracting " + archivePath.filename().string(), quiet);
    ByteProgress progress(bar, total);
    std::mutex progressLock;
    // Each thread but the calling one reads the archive through an object of its own, opened
    // here beside `archive` (whose entries it only reads); no two entries written write the
    // same file, so the order they are written in is free.
    std::vector<std::unique_ptr<BBB::BBBFile>> readers;
    for (unsigned thread = 1; thread < ThreadsFor(toWrite.size(), jobs); ++thread) {
        readers.push_back(std::make_unique<BBB::BBBFile>());
        readers.back()->OpenBeside(archive);
    }
    try {
        ForEachInParallel(toWrite.size(), jobs, [&](unsigned thread) {
            BBB::BBBFile* const reader = thread == 0 ? &archive : readers[thread - 1].get();
            return [&, reader](std::size_t first, std::size_t end) {
                for (std::size_t item = first; item < end; ++item) {
                    const PlannedFile& file = *toWrite[item];
                    job.Extract(*reader, *file.entry);
                    const std::lock_guard lock(progressLock);
                    progress.Advance(file.entry->FileSize());
                }
            };
        });
    } catch (...) {
        // Every thread is done: what the staged folders hold is complete, and stays, as the
        // files written before a failure always have. The first failure is the one reported.
        try {
            job.Finish();
        } catch (const std::exception&) {
        }
        throw;
    }
    try {
        job.Finish();
    } catch (const fs::filesystem_error& taken) {
        // Another program (another extraction) made the folder while this one was written:
        // its files stay, and nothing of this run replaces them.
        if (taken.code() != std::errc::file_exists)
            throw;
        throw std::runtime_error(EscapeControls(taken.path1().string()) +
                                 ": appeared on disk while it was extracted (another program "
                                 "wrote it meanwhile); what it holds is left as it is, and "
                                 "nothing of this run was put there");
    }
    for (const PlannedFile* file : toWrite) {
        if (file->action == Action::Replace)
            result.replaced.push_back(file->entry->FileName());
        result.names.push_back(file->entry->FileName());
        result.bytes += file->entry->FileSize();
    }
    progress.Finish();
    return result;
}

namespace {

struct ArchiveOptions {
    fs::path archive;
    std::vector<std::string> patterns;
    fs::path output = ".";
    bool json = false;
    bool verbose = false;
    bool overwrite = false;
    bool toStdout = false;
    bool quiet = false;
    unsigned jobs = 1;
};

void OpenArchive(BBB::BBBFile& archive, const fs::path& path) {
    LoadAs(FileKind::Archive, path, [&] { archive.Open(path, nullptr); });
}

void ListArchive(const ArchiveOptions& options) {
    BBB::BBBFile archive;
    OpenArchive(archive, options.archive);
    if (options.json)
        PrintArchiveListingJson(archive, options.archive, std::cout);
    else
        PrintArchiveListing(archive, std::cout);
}

// As tar -xO: the data of every chosen entry, in directory order, back to back.
void ExtractToStandardOutput(BBB::BBBFile& archive, const ArchiveOptions& options) {
    for (const auto& [index, entry] : SelectEntries(archive, options.archive, options.patterns)) {
        if (options.verbose)
            std::cerr << EscapeControls(entry->FileName()) << '\n';
        WriteToStandardOutput(archive.ExtractData(*entry));
    }
}

void ExtractArchive(const ArchiveOptions& options) {
    BBB::BBBFile archive;
    OpenArchive(archive, options.archive);
    if (options.toStdout || IsStandardStream(options.output)) {
        if (options.json)
            throw CLI::ValidationError("--json",
                                       "the data goes to standard output; leave out --json");
        ExtractToStandardOutput(archive, options);
        return;
    }
    const ExtractResult result =
        ExtractEntries(archive, options.archive, options.patterns, options.output,
                       options.overwrite, options.quiet, options.jobs);
    if (options.json) {
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"folder", options.output.string()},
                       {"bytes", result.bytes},
                       {"extracted", result.names},
                       {"replaced", result.replaced},
                       {"unchanged", result.unchanged},
                       {"superseded", result.superseded}},
                  "archive-extract");
        return;
    }
    if (options.verbose)
        for (const auto& name : result.names)
            std::cout << EscapeControls(name) << '\n';
    // A file that the user may have edited is never replaced without a word.
    for (const auto& name : result.replaced)
        std::cout << "Replaced " << EscapeControls(name) << ", which differed from its entry\n";
    if (options.quiet)
        return;
    std::cout << "Extracted " << Count(result.names.size(), "file") << " ("
              << Count(result.bytes, "byte") << ") into " << options.output.string();
    if (!result.replaced.empty())
        std::cout << "; " << result.replaced.size() << " replaced";
    if (!result.unchanged.empty())
        std::cout << "; " << result.unchanged.size()
                  << (result.unchanged.size() == 1 ? " file" : " files")
                  << " already as stored, left alone";
    if (!result.superseded.empty())
        std::cout << "; " << result.superseded.size()
                  << (result.superseded.size() == 1 ? " earlier entry" : " earlier entries")
                  << " replaced by later ones of the same name";
    std::cout << '\n';
}

} // namespace

void AddArchiveCommand(CLI::App& app) {
    auto* archive = app.add_subcommand(
        "archive", "List and extract an archive's stored files; create archives and add, "
                   "remove or compact their entries");
    archive->require_subcommand(1, 1);

    auto list = std::make_shared<ArchiveOptions>();
    auto* listCommand = AddJsonSubcommand(
        *archive, "list", "List the stored files: index, size, offset, name", list->json);
    listCommand->add_option("ARCHIVE", list->archive, "The archive")->required();
    listCommand->callback([list] { ListArchive(*list); });

    auto extract = std::make_shared<ArchiveOptions>();
    auto* extractCommand =
        AddJsonSubcommand(*archive, "extract",
                          "Extract all stored files, or those matching the patterns, into a folder",
                          extract->json, "Write the extracted names as JSON");
    extractCommand->add_option("ARCHIVE", extract->archive, "The archive")->required();
    extractCommand->add_option("PATTERN", extract->patterns, kMemberPatternHelp);
    extractCommand
        ->add_option("-o,--output,-C,--directory", extract->output,
                     "The folder to extract into (created if missing); - writes the data to "
                     "standard output as -O does")
        ->capture_default_str();
    extractCommand->add_flag("-O,--to-stdout", extract->toStdout,
                             "Write the matching entries' data to standard output, back to back "
                             "in directory order, instead of into files");
    extractCommand->add_flag("-v,--verbose", extract->verbose,
                             "Name each extracted file (on standard error with -O)");
    AddQuietFlag(*extractCommand, extract->quiet);
    AddJobsOption(*extractCommand, extract->jobs);
    extractCommand->add_flag("--overwrite", extract->overwrite,
                             "Replace files in the folder that differ from their entries (without "
                             "it they are listed and nothing is written; files equal to their "
                             "entries are always left alone), and let a later entry replace an "
                             "earlier one that names the same file (letter case and / versus \\ "
                             "ignored) instead of refusing both");
    extractCommand->callback([extract] { ExtractArchive(*extract); });

    AddArchiveWriteCommands(*archive);
}

} // namespace Morvane::Tool
