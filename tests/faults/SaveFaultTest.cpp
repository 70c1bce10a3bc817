// Every save under real faults: each must raise std::system_error naming the path, leave the
// old file byte for byte as it was and leave no temporary file behind.

#include "FaultInjection.h"

#include <Morvane/BBB.h>
#include <Morvane/BIN.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

using namespace Morvane;
using FaultTest::Fault;
using FaultTest::SaveCase;
namespace fs = std::filesystem;

namespace {

/// A world script of some hundred kilobytes: larger than the tmpfs and the file-size limit.
SaveCase WorldSave() {
    return {[](const fs::path& folder) { return folder / "world.wld"; },
            [](const fs::path& target) -> std::function<void()> {
                const fs::path input = target.parent_path().parent_path() / "input.wld";
                Fixtures::WriteFile(input,
                                    Fixtures::WriteWorldScript(Fixtures::SampleWorld(800, 60)));
                auto world = std::make_shared<WLD::WLDFile>();
                world->Load(input);
                fs::remove(input);
                return [world, target] { world->Save(target); };
            }};
}

/// An archive entry of 256 KiB extracted over an older file of the same name.
SaveCase ExtractFile() {
    return {[](const fs::path& folder) { return folder / "maps" / "level.bin"; },
            [](const fs::path& target) -> std::function<void()> {
                const fs::path input =
                    target.parent_path().parent_path().parent_path() / "input.bbb";
                Fixtures::Archive archive;
                archive.Entries.push_back({.Name = "maps\\level.bin",
                                           .Data = std::vector<std::uint8_t>(256 * 1024, 0x5A)});
                auto file = std::make_shared<BBB::BBBFile>();
                file->Open(Fixtures::WriteArchive(input, archive)); // stays open
                fs::remove(input);
                const fs::path folder = target.parent_path().parent_path();
                return [file, folder] { file->ExtractFile(folder, file->Entries(0)); };
            }};
}

/// A database of a few thousand entries: both files far larger than the tmpfs.
Fixtures::Database LargeDatabase() {
    return Fixtures::BuildDatabase(Fixtures::SampleEntries(3000), false);
}

/// The names table, grown by an added name so that the save writes something new.
SaveCase NamesSave() {
    return {[](const fs::path& folder) { return folder / "names.bin"; },
            [](const fs::path& target) -> std::function<void()> {
                const fs::path input = target.parent_path().parent_path() / "input.names";
                Fixtures::WriteNamesTable(input, LargeDatabase().Names);
                auto names = std::make_shared<BIN::NamesBINFile>();
                names->Load(input);
                fs::remove(input);
                names->AddEntry("OBJECT_ADDED_BY_THE_TEST");
                return [names, target] { names->Save(target); };
            }};
}

/// The definitions file over its names table, one entry's data changed.
SaveCase DefinitionsSave() {
    return {[](const fs::path& folder) { return folder / "defs.bin"; },
            [](const fs::path& target) -> std::function<void()> {
                const fs::path namesInput = target.parent_path().parent_path() / "input.names";
                const fs::path input = target.parent_path().parent_path() / "input.bin";
                const Fixtures::Database database = LargeDatabase();
                Fixtures::WriteNamesTable(namesInput, database.Names);
                Fixtures::WriteDefinitionsFile(input, database.Definitions);
                struct Loaded {
                    BIN::NamesBINFile names;
                    BIN::BINFile definitions{names};
                };
                auto loaded = std::make_shared<Loaded>();
                loaded->names.Load(namesInput);
                loaded->definitions.Load(input);
                fs::remove(namesInput);
                fs::remove(input);
                loaded->definitions.Entries(0)->SetData(std::vector<std::uint8_t>(100, 7));
                return [loaded, target] { loaded->definitions.Save(target); };
            }};
}

struct Saver {
    const char* name;
    SaveCase (*make)();
    /// ExtractFile creates the folders it needs, so a missing one is no fault for it.
    bool createsFolders;
};

const Saver Savers[] = {
    {"NamesBINFileSave", NamesSave, false},
    {"BINFileSave", DefinitionsSave, false},
    {"WLDFileSave", WorldSave, false},
    {"BBBExtractFile", ExtractFile, true},
};

void PrintTo(const Saver& saver, std::ostream* out) {
    *out << saver.name;
}

/// Every save with every fault that applies to it.
std::vector<std::tuple<Saver, Fault>> Cases() {
    std::vector<std::tuple<Saver, Fault>> cases;
    for (const Saver& saver : Savers)
        for (const Fault fault : {Fault::FileSizeLimit, Fault::FullDisk, Fault::NoWritePermission,
                                  Fault::TargetIsFolder, Fault::MissingFolder})
            if (fault != Fault::MissingFolder || !saver.createsFolders)
                cases.emplace_back(saver, fault);
    return cases;
}

class SaveUnderFault : public testing::TestWithParam<std::tuple<Saver, Fault>> {};

TEST_P(SaveUnderFault, FailsNamingThePathAndLeavesTheOldFile) {
    const auto& [saver, fault] = GetParam();
    Fixtures::TempDir dir;
    const fs::path folder = dir / "save"; // a tmpfs is mounted here for the full disk
    fs::create_directories(folder);
    for (const fs::path& path : {dir.Path(), folder}) // open to the user a root test drops to
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path base = fault == Fault::MissingFolder ? folder / "missing" : folder;
    const std::string report = FaultTest::RunWithFault(fault, base, saver.make());
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveUnderFault, testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           FaultTest::Name(std::get<1>(info.param));
});

} // namespace
