/*
 * Builds the saves that the fault tests run, each as two functions: one derives the target path
 * from a folder, the other loads generated data and returns a closure that does nothing but save.
 * Inputs are written outside the target's folder, loaded and then removed, so preparation leaves
 * nothing beside the target. The closures share ownership of the loaded objects, which therefore
 * live until the save has run. Savers() lists the makers, and a case is built only when its maker
 * is called.
 */
#include "Savers.h"

#include <Morvane/BBB.h>
#include <Morvane/BIN.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <memory>
#include <vector>

using namespace Morvane;
namespace fs = std::filesystem;

namespace FaultTest {

namespace {

/// A world script of some hundred kilobytes: larger than the tmpfs and the file-size limit.
SaveCase WorldSave() {
    return {[](const fs::path& folder) { return folder / "world.wld"; },
            [](const fs::path& target) -> std::function<void()> {
                // Two steps up leave the save folder: dir/save/world.wld gives dir/input.wld. For
                // a missing folder, dir/save/missing/world.wld gives dir/save/input.wld, whose
                // folder does exist.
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
                // One step more than in the other cases, because the target lies in the subfolder
                // maps.
                const fs::path input =
                    target.parent_path().parent_path().parent_path() / "input.bbb";
                Fixtures::Archive archive;
                archive.Entries.push_back({.Name = "maps\\level.bin",
                                           .Data = std::vector<std::uint8_t>(256 * 1024, 0x5A)});
                auto file = std::make_shared<BBB::BBBFile>();
                // On POSIX systems an open file keeps its data after its name is removed, so the
                // extraction can still read the archive.
                file->Open(Fixtures::WriteArchive(input, archive)); // stays open
                fs::remove(input);
                // ExtractFile takes the root folder and the entry, not the target:
                // dir/save/maps/level.bin gives dir/save, and the entry's name supplies the rest.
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
                // The member order counts: names is constructed before definitions, which is
                // initialised from it, and destroyed after it.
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
                // Only the definitions file is saved here; the names table is kept in memory along
                // with it.
                return [loaded, target] { loaded->definitions.Save(target); };
            }};
}

} // namespace

// GoogleTest finds this through the namespace of Saver; without it, a parameter would be printed
// as raw bytes.
void PrintTo(const Saver& saver, std::ostream* out) {
    *out << saver.name;
}

// The array is static, so the returned span stays valid after the call. The last field drops the
// missing-folder fault for the extraction, which leaves 4 × 5 − 1 = 19 test cases.
std::span<const Saver> Savers() {
    static const Saver all[] = {
        {"NamesBINFileSave", NamesSave, false},
        {"BINFileSave", DefinitionsSave, false},
        {"WLDFileSave", WorldSave, false},
        {"BBBExtractFile", ExtractFile, true},
    };
    return all;
}

} // namespace FaultTest
