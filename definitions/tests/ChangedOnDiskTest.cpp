// Saves onto a file that another program saved since it was loaded are refused; a second
// save of one's own, a save elsewhere and a save after a new load go ahead.

#include "Testing.h"

#include <Morvane/CLRCore/FileChangedError.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using CLRCore::FileChangedError;
namespace fs = std::filesystem;

namespace {

struct Files {
    const char* name;
    std::function<fs::path(LoadedDatabase&)> path;
    std::function<void(LoadedDatabase&, const fs::path&)> save;
    std::function<void(LoadedDatabase&)> reload;
};

std::vector<Files> BothFiles() {
    return {
        {"names table", [](LoadedDatabase& db) { return db.m_Dir / "names.bin"; },
         [](LoadedDatabase& db, const fs::path& to) { db.m_Names.Save(to); },
         [](LoadedDatabase& db) { db.m_Names.Load(db.m_Dir / "names.bin"); }},
        {"definitions file", [](LoadedDatabase& db) { return db.m_Dir / "defs.bin"; },
         [](LoadedDatabase& db, const fs::path& to) { db.Defs().Save(to); },
         [](LoadedDatabase& db) { db.Defs().Load(db.m_Dir / "defs.bin"); }},
    };
}

/// Another program's save: a new file renamed over the old one, as every saver does.
void SaveByAnotherProgram(const fs::path& path) {
    const auto bytes = Fixtures::ReadFile(path);
    Fixtures::WriteFile(path.string() + ".other", bytes);
    fs::rename(path.string() + ".other", path);
}

} // namespace

TEST(ChangedOnDisk, ASaveOverAnotherProgramsSaveIsRefusedAndWritesNothing) {
    for (const auto& files : BothFiles()) {
        SCOPED_TRACE(files.name);
        LoadedDatabase db(Fixtures::SampleEntries(20), false);
        const fs::path path = files.path(db);
        SaveByAnotherProgram(path);
        const auto theirs = Fixtures::ReadFile(path);
        db.Defs().Entries(0)->SetData(Bytes("mine"));
        try {
            files.save(db, path);
            FAIL() << "the save went ahead";
        } catch (const FileChangedError& error) {
            EXPECT_EQ(error.File(), path);
        }
        EXPECT_EQ(Fixtures::ReadFile(path), theirs);
        EXPECT_NO_THROW(files.save(db, db.m_Dir / "elsewhere.bin"));
        files.reload(db);
        EXPECT_NO_THROW(files.save(db, path));
    }
}

TEST(ChangedOnDisk, OwnSavesInARowGoAhead) {
    for (const auto& files : BothFiles()) {
        SCOPED_TRACE(files.name);
        LoadedDatabase db(Fixtures::SampleEntries(20), false);
        for (int save = 0; save < 3; ++save) {
            db.Defs().Entries(0)->SetData(Bytes("save " + std::to_string(save)));
            EXPECT_NO_THROW(files.save(db, files.path(db)));
        }
    }
}

TEST(ChangedOnDisk, TheNamesTableSavedBeforeTheDefinitionsReplaceTheOldOne) {
    // A caller saves the grown names table once the new definitions file is ready; when that
    // fails, the old definitions file stays and still loads over whichever table is there.
    LoadedDatabase db(Fixtures::SampleEntries(20), false);
    const auto oldDefs = Fixtures::ReadFile(db.m_Dir / "defs.bin");
    db.Defs().AddEntry("OBJECT_ADDED", "ADDED_DEFINITION", Bytes("new"));
    const auto stop = [&] {
        db.m_Names.Save(db.m_Dir / "names.bin");
        throw std::runtime_error("stopped between the two renames");
    };
    EXPECT_THROW(db.Defs().Save(db.m_Dir / "defs.bin", db.m_Names, nullptr, stop),
                 std::runtime_error);
    EXPECT_EQ(Fixtures::ReadFile(db.m_Dir / "defs.bin"), oldDefs);
    BIN::NamesBINFile names;
    names.Load(db.m_Dir / "names.bin");
    BIN::BINFile defs(names);
    defs.Load(db.m_Dir / "defs.bin");
    EXPECT_EQ(defs.EntryCount(), 20);
    EXPECT_EQ(defs.Entries(3)->Name(), db.Defs().Entries(3)->Name());
}
