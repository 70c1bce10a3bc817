// Saves killed at many points: every try must leave the old file or the new one, byte for
// byte, and nothing else in the folder; a pair saved together must load together.

#include "FaultInjection.h"

#include <Morvane/BIN.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace Morvane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Contents = std::map<std::string, Bytes>; // file name -> bytes

namespace {

constexpr int Tries = 30;

/// One kind of save: the old files it starts from, and a save prepared (loaded and changed)
/// in the parent, to be run in a child that is killed.
struct KilledSave {
    const char* name;
    std::function<Contents()> oldFiles;
    std::function<std::function<void()>(const fs::path& folder)> prepare;
    /// The combinations of old (false) and new (true) contents that may be left, per file
    /// in name order; empty: each file old or new.
    std::set<std::vector<bool>> allowed;
    /// The new file has a name while it is written.
    bool named = false;
};

Contents Read(const fs::path& folder) {
    Contents contents;
    for (const auto& item : fs::directory_iterator(folder))
        contents[item.path().filename().string()] = Fixtures::ReadFile(item.path());
    return contents;
}

void Write(const fs::path& folder, const Contents& contents) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : contents)
        Fixtures::WriteFile(folder / name, bytes);
}

const Fixtures::Database& Database() {
    static const Fixtures::Database database =
        Fixtures::BuildDatabase(Fixtures::SampleEntries(20000), false);
    return database;
}

Contents DatabaseFiles() {
    return {{"names.bin", Fixtures::WriteNamesTable(Database().Names)},
            {"defs.bin", Fixtures::WriteDefinitionsFile(Database().Definitions)}};
}

struct LoadedPair {
    BIN::NamesBINFile names;
    BIN::BINFile defs{names};
};

std::shared_ptr<LoadedPair> LoadChangedPair(const fs::path& folder) {
    auto pair = std::make_shared<LoadedPair>();
    pair->names.Load(folder / "names.bin");
    pair->defs.Load(folder / "defs.bin");
    pair->defs.Entries(5)->SetData(Bytes(300, 0x42));
    for (int i = 0; i < 50; ++i) // new names, so that the names table grows
        pair->defs.AddEntry("OBJECT_ADDED_" + std::to_string(i), "ADDED_DEFINITION",
                            Bytes(40, static_cast<std::uint8_t>(i)));
    return pair;
}

std::vector<KilledSave> Saves() {
    const auto world = [] {
        return Contents{
            {"world.wld", Fixtures::WriteWorldScript(Fixtures::SampleWorld(20000, 800))}};
    };
    return {
        {"names table",
         DatabaseFiles,
         [](const fs::path& folder) -> std::function<void()> {
             auto names = std::make_shared<BIN::NamesBINFile>();
             names->Load(folder / "names.bin");
             for (int i = 0; i < 1000; ++i)
                 names->AddEntry("NAME_ADDED_" + std::to_string(i));
             return [names, folder] { names->Save(folder / "names.bin"); };
         },
         {}},
        {"definitions file and names table, as the tool saves them",
         DatabaseFiles,
         [](const fs::path& folder) -> std::function<void()> {
             auto pair = LoadChangedPair(folder);
             return [pair, folder] {
                 pair->defs.Save(folder / "defs.bin", pair->names, nullptr,
                                 [&] { pair->names.Save(folder / "names.bin"); });
             };
         },
         // defs.bin, names.bin: a new names table with the old definitions file loads, the
         // other way round not.
         {{false, false}, {false, true}, {true, true}},
         false},
        {"world script",
         world,
         [](const fs::path& folder) -> std::function<void()> {
             auto script = std::make_shared<WLD::WLDFile>();
             script->Load(folder / "world.wld");
             script->Regions(0).SetRegionName("Renamed");
             return [script, folder] { script->Save(folder / "world.wld"); };
         },
         {}},
        {"a file with a name while it is written",
         world,
         [](const fs::path& folder) -> std::function<void()> {
             return [folder] {
                 CLRCore::detail::AtomicFile file(folder / "world.wld",
                                                  CLRCore::detail::AtomicFile::Naming::Named);
                 file.Write(Bytes(8 * 1024 * 1024, 0x33));
                 file.Commit();
             };
         },
         {},
         true},
    };
}

/// The contents that a complete save leaves, and how long it takes.
std::pair<Contents, std::chrono::microseconds> Reference(const KilledSave& save,
                                                         const fs::path& folder) {
    Write(folder, save.oldFiles());
    const auto run = save.prepare(folder);
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    return {Read(folder), took};
}

} // namespace

TEST(KilledSave, LeavesTheOldFileOrTheNewOneAndNothingElse) {
    for (const auto& save : Saves()) {
        SCOPED_TRACE(save.name);
        Fixtures::TempDir dir;
        const Contents old = save.oldFiles();
        const auto [complete, took] = Reference(save, dir / "reference");
        ASSERT_EQ(complete.size(), old.size());
        const auto delays = FaultTest::KillDelays(took, Tries);
        std::map<std::vector<bool>, int> seen;
        int withTemporaries = 0;
        for (int attempt = 0; attempt < Tries; ++attempt) {
            SCOPED_TRACE("try " + std::to_string(attempt));
            const fs::path folder = dir / ("try" + std::to_string(attempt));
            Write(folder, old);
            const auto run = save.prepare(folder);
            ASSERT_TRUE(FaultTest::RunAndKill(run, delays[attempt])) << "the save failed";

            Contents left = Read(folder);
            // A new file with a name (where unnamed ones are refused, or in the instant
            // between naming an unnamed file and renaming it over the target) stays behind
            // a killed save; the next save of that target removes it.
            std::set<std::string> temporaries;
            for (const auto& item : left)
                if (item.first.ends_with(".morvane-save"))
                    temporaries.insert(item.first);
            for (const auto& name : temporaries)
                left.erase(name);
            if (!temporaries.empty()) {
                ++withTemporaries;
                for (const auto& [name, bytes] : old)
                    CLRCore::detail::WriteFileAtomically(folder / name, left.at(name));
                for (const auto& item : fs::directory_iterator(folder))
                    ASSERT_FALSE(item.path().string().ends_with(".morvane-save"))
                        << "the next save left " << item.path().filename();
            }
            std::vector<bool> which;
            for (const auto& [name, bytes] : left) {
                ASSERT_TRUE(old.contains(name)) << "left beside the target: " << name;
                const bool isNew = bytes == complete.at(name);
                ASSERT_TRUE(isNew || bytes == old.at(name)) << name << " is neither old nor new";
                which.push_back(isNew);
            }
            ASSERT_EQ(left.size(), old.size());
            if (!save.allowed.empty()) {
                ASSERT_TRUE(save.allowed.contains(which)) << "a mixed pair was left";
            }
            ++seen[which];
        }
        EXPECT_GT(seen.size(), 1u) << "no kill landed during the save";
        if (!save.named) {
            EXPECT_LE(withTemporaries, 2) << "unnamed new files were left with a name";
        }
    }
}
