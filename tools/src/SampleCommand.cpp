#include "Commands.h"
#include "Output.h"

#include <Morvane/Fixtures/SampleWorkspace.h>

#include <CLI/CLI.hpp>

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

void WriteSample(const fs::path& folder) {
    const auto workspace = Fixtures::WriteSampleWorkspace(folder);
    std::cout << "Wrote the sample workspace into " << folder.string() << ":\n\n";
    Table table({{"file"}, {"bytes", Table::Align::Right}, {"holds"}});
    for (const auto& [path, what] : {
             std::pair{workspace.names, "PC names table"},
             std::pair{workspace.defs, "PC definitions file"},
             std::pair{workspace.namesXbox, "Xbox names table"},
             std::pair{workspace.defsXbox, "Xbox definitions file"},
             std::pair{workspace.archive, "archive"},
             std::pair{workspace.levels, "static map archive"},
             std::pair{workspace.world, "world script"},
         })
        table.Add({path.filename().string(), std::to_string(fs::file_size(path)), what});
    table.Print(std::cout);
}

} // namespace

void AddSampleCommand(CLI::App& app) {
    auto folder = std::make_shared<fs::path>();
    auto* command = app.add_subcommand(
        "sample", "Write a sample workspace (names tables, definitions files, archives, world "
                  "script) into a folder, to try the other commands on");
    command->add_option("DIR", *folder, "The folder (created if missing)")->required();
    command->callback([folder] { WriteSample(*folder); });
}

} // namespace Morvane::Tool
