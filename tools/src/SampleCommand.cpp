#include "Commands.h"

#include <Morvane/Fixtures/SampleWorkspace.h>

#include <CLI/CLI.hpp>

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

void WriteSample(const fs::path& folder) {
    const auto workspace = Fixtures::WriteSampleWorkspace(folder);
    std::cout << "Wrote the sample workspace into " << folder.string() << ":\n";
    for (const auto& [path, what] : {
             std::pair{workspace.names, "PC names table"},
             std::pair{workspace.defs, "PC definitions file"},
             std::pair{workspace.namesXbox, "Xbox names table"},
             std::pair{workspace.defsXbox, "Xbox definitions file"},
             std::pair{workspace.archive, "archive"},
             std::pair{workspace.levels, "static map archive"},
             std::pair{workspace.world, "world script"},
         })
        std::cout << "  " << path.filename().string() << "  " << what << ", " << fs::file_size(path)
                  << " bytes\n";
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
