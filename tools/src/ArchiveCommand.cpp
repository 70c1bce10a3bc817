#include "Archive.h"
#include "Commands.h"
#include "Glob.h"
#include "ProgressBar.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

void PrintArchiveListing(BBB::BBBFile& archive, std::ostream& out) {
    Table table({{"index", Table::Align::Right},
                 {"size", Table::Align::Right},
                 {"offset", Table::Align::Right},
                 {"name"}});
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const auto& entry = archive.Entries(i);
        table.Add({std::to_string(i), std::to_string(entry.FileSize()),
                   std::to_string(entry.FileOffset()), entry.FileName()});
    }
    table.Print(out);
}

Json ArchiveListingJson(BBB::BBBFile& archive, const fs::path& path) {
    Json entries = Json::array();
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const auto& entry = archive.Entries(i);
        entries.push_back(Json{{"index", i},
                               {"name", entry.FileName()},
                               {"size", entry.FileSize()},
                               {"offset", entry.FileOffset()}});
    }
    return Json{{"file", path.string()},
                {"entryCount", archive.EntryCount()},
                {"entries", std::move(entries)}};
}

ExtractResult ExtractEntries(BBB::BBBFile& archive, const fs::path& archivePath,
                             const std::vector<std::string>& patterns, const fs::path& folder) {
    std::vector<BBB::BBBEntry*> chosen;
    std::vector<bool> used(patterns.size(), false);
    std::uint64_t total = 0;
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        auto& entry = archive.Entries(i);
        bool match = patterns.empty();
        for (std::size_t k = 0; k < patterns.size(); ++k)
            if (GlobMatch(patterns[k], entry.FileName(), true)) {
                match = true;
                used[k] = true;
            }
        if (match) {
            chosen.push_back(&entry);
            total += entry.FileSize();
        }
    }
    for (std::size_t k = 0; k < patterns.size(); ++k)
        if (!used[k])
            throw NotFound(archivePath.string() + ": no entry matches '" + patterns[k] + "'");

    fs::create_directories(folder);
    ProgressBar bar("Extracting " + archivePath.filename().string());
    ByteProgress progress(bar, total);
    ExtractResult result;
    for (auto* entry : chosen) {
        archive.ExtractFile(folder, *entry);
        progress.Advance(entry->FileSize());
        result.names.push_back(entry->FileName());
        result.bytes += entry->FileSize();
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
};

void ListArchive(const ArchiveOptions& options) {
    BBB::BBBFile archive;
    archive.Open(options.archive, nullptr);
    if (options.json)
        PrintJson(std::cout, ArchiveListingJson(archive, options.archive));
    else
        PrintArchiveListing(archive, std::cout);
}

void ExtractArchive(const ArchiveOptions& options) {
    BBB::BBBFile archive;
    archive.Open(options.archive, nullptr);
    const auto result = ExtractEntries(archive, options.archive, options.patterns, options.output);
    if (options.json) {
        PrintJson(std::cout, Json{{"archive", options.archive.string()},
                                  {"folder", options.output.string()},
                                  {"bytes", result.bytes},
                                  {"extracted", result.names}});
        return;
    }
    if (options.verbose)
        for (const auto& name : result.names)
            std::cout << name << '\n';
    std::cout << "Extracted " << Count(result.names.size(), "file") << " ("
              << Count(result.bytes, "byte") << ") into " << options.output.string() << '\n';
}

} // namespace

void AddArchiveCommand(CLI::App& app) {
    auto* archive = app.add_subcommand("archive", "List and extract an archive's stored files");
    archive->require_subcommand(1, 1);

    auto list = std::make_shared<ArchiveOptions>();
    auto* listCommand =
        archive->add_subcommand("list", "List the stored files: index, size, offset, name");
    listCommand->add_option("ARCHIVE", list->archive, "The archive")->required();
    listCommand->add_flag("--json", list->json, "Write JSON");
    listCommand->callback([list] { ListArchive(*list); });

    auto extract = std::make_shared<ArchiveOptions>();
    auto* extractCommand = archive->add_subcommand(
        "extract", "Extract all stored files, or those matching the patterns, into a folder");
    extractCommand->add_option("ARCHIVE", extract->archive, "The archive")->required();
    extractCommand->add_option("PATTERN", extract->patterns,
                               "Names to extract: * any run of characters, ? one character, "
                               "[..] a set; letter case and / versus \\ ignored");
    extractCommand
        ->add_option("-o,--output", extract->output,
                     "The folder to extract into (created if missing)")
        ->capture_default_str();
    extractCommand->add_flag("-v,--verbose", extract->verbose, "Name each extracted file");
    extractCommand->add_flag("--json", extract->json, "Write the extracted names as JSON");
    extractCommand->callback([extract] { ExtractArchive(*extract); });
}

} // namespace Morvane::Tool
