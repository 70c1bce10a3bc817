/*
 * Adds the "sample" subcommand, which writes a set of example files into a folder and reports each
 * with its size. WriteSample first looks for files in the way, then has the Fixtures library write
 * the workspace, then reports it as JSON, as a table or not at all. The check and both reports go
 * through the list that Files makes, so a file missing from that list would be neither protected
 * nor reported.
 */
#include "Commands.h"
#include "Output.h"

#include <Morvane/Fixtures/SampleWorkspace.h>

#include "Cli.h"

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

struct SampleOptions {
    fs::path folder;
    bool force = false;
    bool json = false;
    bool quiet = false;
};

struct SampleFile {
    fs::path path;
    const char* holds;
};

// The order here is the order of the rows in the table and of the items in the JSON.
std::vector<SampleFile> Files(const Fixtures::SampleWorkspace& workspace) {
    return {
        {workspace.names, "PC names table"},
        {workspace.defs, "PC definitions file"},
        {workspace.namesXbox, "Xbox names table"},
        {workspace.defsXbox, "Xbox definitions file"},
        {workspace.archive, "archive"},
        {workspace.levels, "static map archive"},
        {workspace.world, "world script"},
    };
}

void WriteSample(const SampleOptions& options) {
    // A modder's own files of the same names are not overwritten unless asked.
    if (!options.force) {
        std::string existing;
        // symlink_status does not follow links, so a link whose target is missing counts as
        // existing too. The names are all gathered before the throw, so one error lists every file
        // in the way while nothing has been written yet.
        for (const auto& file : Files(Fixtures::SampleWorkspaceIn(options.folder)))
            if (fs::exists(fs::symlink_status(file.path)))
                existing += (existing.empty() ? "" : ", ") + file.path.filename().string();
        if (!existing.empty())
            throw std::runtime_error(options.folder.string() + ": already holds " + existing +
                                     "; --force overwrites them");
    }
    const auto workspace = Fixtures::WriteSampleWorkspace(options.folder);
    // JSON is tested before quiet, so --json still prints its result when --quiet is given as
    // well.
    if (options.json) {
        Json files = Json::array();
        for (const auto& file : Files(workspace))
            files.push_back(Json{{"file", file.path.filename().string()},
                                 {"bytes", fs::file_size(file.path)},
                                 {"holds", file.holds}});
        PrintJson(std::cout, Json{{"folder", options.folder.string()}, {"files", files}}, "sample");
        return;
    }
    if (options.quiet)
        return;
    std::cout << "Wrote the sample workspace into " << options.folder.string() << ":\n\n";
    Table table({{"file"}, {"bytes", Table::Align::Right}, {"holds"}});
    for (const auto& file : Files(workspace))
        table.Add(
            {file.path.filename().string(), std::to_string(fs::file_size(file.path)), file.holds});
    table.Print(std::cout);
}

} // namespace

void AddSampleCommand(CLI::App& app) {
    auto options = std::make_shared<SampleOptions>();
    auto* command = AddJsonSubcommand(
        app, "sample",
        "Write a sample workspace (names tables, definitions files, archives, world "
        "script) into a folder, to try the other commands on",
        options->json);
    command->add_option("DIR", options->folder, "The folder (created if missing)")->required();
    command->add_flag("--force", options->force, "Overwrite files of the same names");
    AddQuietFlag(*command, options->quiet);
    command->callback([options] { WriteSample(*options); });
}

} // namespace Morvane::Tool
