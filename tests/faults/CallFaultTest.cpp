// Every save, update, extraction, import and patch walked through every call that it makes
// on files and folders, each call failed in turn (an I/O error, a full disk, an interrupted
// call, a short transfer): every run leaves each file it writes as it was or as the same
// run without a fault leaves it, byte for byte, nothing else beside them, and either works
// or raises one error that names a file.

#include <Morvane/BBB.h>
#include <Morvane/BIN.h>
#include <Morvane/CLRCore/detail/Platform.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/FileWriting.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace Morvane;
namespace fs = std::filesystem;
using CLRCore::detail::ForwardingPlatform;
using CLRCore::detail::Platform;
using CLRCore::detail::PlatformCall;
using CLRCore::detail::PlatformCallKinds;
using Bytes = std::vector<std::uint8_t>;

namespace {

/// How a chosen call fails.
enum class Failure { IoError, NoSpace, Interrupted, Short };

const char* Name(Failure failure) {
    switch (failure) {
    case Failure::IoError:
        return "EIO";
    case Failure::NoSpace:
        return "ENOSPC";
    case Failure::Interrupted:
        return "EINTR";
    case Failure::Short:
        return "short transfer";
    }
    return "?";
}

// These calls move a number of bytes and may move fewer than asked. Only for them does
// FailingPlatform::Before have a count worth halving.
bool IsTransfer(PlatformCall call) {
    return call == PlatformCall::Read || call == PlatformCall::Write ||
           call == PlatformCall::ReadAt || call == PlatformCall::WriteAt ||
           call == PlatformCall::CopyRange;
}

/// The failures that a call of kind `call` can meet.
std::vector<Failure> FailuresOf(PlatformCall call) {
    // Each kind of call can meet an I/O error, Close included, so the list is never empty and each
    // counted call gets at least one faulty run.
    std::vector<Failure> failures{Failure::IoError};
    // A full disk is tried only on calls that can take up space: those that write data, make a
    // name or a folder, or flush what was written before.
    if (call == PlatformCall::Write || call == PlatformCall::WriteAt ||
        call == PlatformCall::CopyRange || call == PlatformCall::CreateIn ||
        call == PlatformCall::MakeFolder || call == PlatformCall::Flush ||
        call == PlatformCall::Link)
        failures.push_back(Failure::NoSpace);
    if (call != PlatformCall::Close) // an interrupted close has closed all the same
        failures.push_back(Failure::Interrupted);
    if (IsTransfer(call))
        failures.push_back(Failure::Short);
    // Write ends up with all four failures, Read with three (no NoSpace), and Close with IoError
    // alone.
    return failures;
}

/// Counts the calls of each kind, and fails the n-th call of one kind in one way.
class FailingPlatform final : public ForwardingPlatform {
public:
    FailingPlatform() : ForwardingPlatform(Platform::System()) {}

    // Call this before the layer is installed: `index` counts from zero within one kind, and a
    // call that has already been counted can't be struck any more. A layer on which it is never
    // called fails nothing and only counts.
    void FailAt(PlatformCall call, int index, Failure failure) {
        m_Call = call;
        m_Index = index;
        m_Failure = failure;
    }
    // The calls of this kind so far, the failed one included.
    int Count(PlatformCall call) const { return m_Counts[static_cast<std::size_t>(call)]; }
    /// Whether the chosen call came.
    bool Struck() const { return m_Struck; }

protected:
    // The returned code decides the call's fate: an empty one lets it go ahead, any other makes it
    // fail. `count` is a reference, so a short transfer is made by lowering it and letting the
    // call go on.
    std::error_code Before(PlatformCall call, std::size_t& count) override {
        // The old value is the call's index, so the third Write sees 2. Calls are counted even
        // when they are to fail, so a retry of the struck call gets the next index and passes: the
        // fault hits once per run.
        const int index = m_Counts[static_cast<std::size_t>(call)]++;
        if (!m_Call || *m_Call != call || index != m_Index)
            return {};
        // Set before the failure is chosen, so it also holds for a Short on a single byte, which
        // changes nothing.
        m_Struck = true;
        switch (m_Failure) {
        case Failure::IoError:
            return std::make_error_code(std::errc::io_error);
        case Failure::NoSpace:
            return std::make_error_code(std::errc::no_space_on_device);
        case Failure::Interrupted:
            return std::make_error_code(std::errc::interrupted);
        case Failure::Short:
            // 4096 bytes become 2048 and 3 become 1. A count of 1 stays, since a transfer of 0
            // bytes would look like the end of the file or like no progress at all.
            count = count > 1 ? count / 2 : count;
            return {};
        }
        return {};
    }

private:
    // One slot per kind, indexed by the enum's value, so the values of PlatformCall must run from
    // 0 to PlatformCallKinds - 1.
    std::array<int, PlatformCallKinds> m_Counts{};
    // Empty until FailAt is called, which makes the layer a mere counter.
    std::optional<PlatformCall> m_Call;
    int m_Index = 0;
    Failure m_Failure = Failure::IoError;
    bool m_Struck = false;
};

/// One operation under test: what it writes, and how to set it up in a fresh folder.
struct Operation {
    // Also becomes the test's name, with underscores for spaces, so it must differ between
    // operations and hold only letters, digits and spaces.
    const char* name;
    /// The files it writes (relative to the folder), each to be the old or the new one.
    std::vector<fs::path> written;
    /// Writes its inputs and old files into `folder`, loads what it needs (before any fault)
    /// and returns the operation itself.
    std::function<std::function<void()>(const fs::path& folder)> prepare;
};

// Each run builds its own copy, and its files are compared byte for byte with those of the clean
// run, so this has to give the same result every time.
Fixtures::Database SmallDatabase() {
    return Fixtures::BuildDatabase(Fixtures::SampleEntries(40), false);
}

// `definitions` is constructed from `names`, so `names` must stay declared first; it is then also
// destroyed last.
struct LoadedDatabase {
    BIN::NamesBINFile names;
    BIN::BINFile definitions{names};
};

// The result is shared because the operations capture it in a lambda that outlives `prepare`, and
// a std::function needs a lambda that can be copied.
std::shared_ptr<LoadedDatabase> LoadDatabase(const fs::path& folder) {
    const Fixtures::Database database = SmallDatabase();
    Fixtures::WriteNamesTable(folder / "names.bin", database.Names);
    Fixtures::WriteDefinitionsFile(folder / "defs.bin", database.Definitions);
    auto loaded = std::make_shared<LoadedDatabase>();
    loaded->names.Load(folder / "names.bin");
    loaded->definitions.Load(folder / "defs.bin");
    return loaded;
}

// The sizes range from 90 bytes to 1.5 MiB, so that small and large entries are both covered. The
// backslashes in the names turn into folders on extraction: "maps\\deep\\flora.bin" is expected at
// out/maps/deep/flora.bin.
Fixtures::Archive SmallArchive() {
    Fixtures::Archive archive;
    archive.Entries.push_back({.Name = "maps\\level.bin", .Data = Bytes(3000, 0x5A)});
    archive.Entries.push_back({.Name = "maps\\deep\\flora.bin", .Data = Bytes(700, 0x33)});
    archive.Entries.push_back({.Name = "top.txt", .Data = Bytes(90, 0x41)});
    // Over a megabyte: copied through a buffer rather than by the system.
    archive.Entries.push_back({.Name = "maps\\large.bin", .Data = Bytes(1536 * 1024, 0x6C)});
    return archive;
}

// Whatever `prepare` does itself is neither counted nor failed; only the calls made inside the
// lambda that it returns are under test. Anything that lambda needs must therefore be captured by
// value or by shared pointer.
std::vector<Operation> Operations() {
    std::vector<Operation> operations;
    operations.push_back({"names save", {"names.bin"}, [](const fs::path& folder) {
                              auto loaded = LoadDatabase(folder);
                              // The change makes the new file differ from the old one, so that a
                              // save that did nothing can't pass for one that worked.
                              loaded->names.AddEntry("OBJECT_ADDED_BY_THE_TEST");
                              return [loaded, folder] { loaded->names.Save(folder / "names.bin"); };
                          }});
    operations.push_back({"definitions save", {"defs.bin"}, [](const fs::path& folder) {
                              auto loaded = LoadDatabase(folder);
                              loaded->definitions.Entries(0)->SetData(Bytes(100, 7));
                              return [loaded, folder] {
                                  loaded->definitions.Save(folder / "defs.bin");
                              };
                          }});
    operations.push_back({"world save", {"world.wld"}, [](const fs::path& folder) {
                              Fixtures::WriteFile(
                                  folder / "input.wld",
                                  Fixtures::WriteWorldScript(Fixtures::SampleWorld(20, 3)));
                              // The old file is unlike anything the save writes, and the world
                              // comes from input.wld, which has to stay untouched by the run.
                              Fixtures::WriteFile(folder / "world.wld", "an older world\n");
                              auto world = std::make_shared<WLD::WLDFile>();
                              world->Load(folder / "input.wld");
                              return [world, folder] { world->Save(folder / "world.wld"); };
                          }});
    operations.push_back(
        {"extraction",
         {"out/maps/level.bin", "out/maps/deep/flora.bin", "out/top.txt", "out/maps/large.bin"},
         [](const fs::path& folder) {
             // Both cases are set up here: out/maps exists and holds a file to be replaced, while
             // out/maps/deep is missing and has to be made.
             fs::create_directories(folder / "out" / "maps");
             Fixtures::WriteFile(folder / "out" / "maps" / "level.bin", "an older file\n");
             auto archive = std::make_shared<BBB::BBBFile>();
             archive->Open(Fixtures::WriteArchive(folder / "in.bbb", SmallArchive()));
             return [archive, folder] {
                 // The first error ends the loop. Entries extracted before it are then new and the
                 // rest old or absent, which Compare accepts because it judges each name by
                 // itself.
                 for (std::int32_t i = 0; i < archive->EntryCount(); ++i)
                     archive->ExtractFile(folder / "out", archive->Entries(i));
             };
         }});
    // As the tool extracts: one job, the missing folders staged and put in place at the end,
    // with what they hold after a failure.
    operations.push_back(
        {"extraction job",
         {"out/maps/level.bin", "out/maps/deep/flora.bin", "out/top.txt", "out/maps/large.bin",
          "out/new/a.bin", "out/new/sub/b.bin"},
         [](const fs::path& folder) {
             fs::create_directories(folder / "out" / "maps");
             Fixtures::WriteFile(folder / "out" / "maps" / "level.bin", "an older file\n");
             Fixtures::Archive contents = SmallArchive();
             contents.Entries.push_back({.Name = "new\\a.bin", .Data = Bytes(2000, 0x21)});
             contents.Entries.push_back({.Name = "new\\sub\\b.bin", .Data = Bytes(40, 0x22)});
             auto archive = std::make_shared<BBB::BBBFile>();
             archive->Open(Fixtures::WriteArchive(folder / "in.bbb", contents));
             return [archive, folder] {
                 // Only the topmost missing folders are listed: new/sub is left out because it
                 // lies within new. out/maps exists already, so files directly in it go into the
                 // existing folder.
                 BBB::ExtractionJob job(folder / "out", {"maps/deep", "new"});
                 try {
                     for (std::int32_t i = 0; i < archive->EntryCount(); ++i)
                         job.Extract(*archive, archive->Entries(i));
                 } catch (...) {
                     // Puts in place what was staged before the failure, then passes the error on.
                     // Should Finish throw as well, its error replaces the first one, so the
                     // caller still sees a single error.
                     job.Finish();
                     throw;
                 }
                 // Kept outside the try block, so that an error from this call doesn't lead to a
                 // second Finish.
                 job.Finish();
             };
         }});
    operations.push_back({"archive update", {"in.bbb"}, [](const fs::path& folder) {
                              Fixtures::WriteArchive(folder / "in.bbb", SmallArchive());
                              // The writer is opened on the existing archive, and Update changes
                              // that same file, so in.bbb is both the input and the file under
                              // test.
                              auto writer = std::make_shared<BBB::BBBWriter>(folder / "in.bbb");
                              writer->Add("added.bin", Bytes(5000, 0x77));
                              return [writer] { writer->Update(); };
                          }});
    operations.push_back({"import", {"made.bbb"}, [](const fs::path& folder) {
                              Fixtures::WriteFile(folder / "made.bbb", "an older archive\n");
                              Fixtures::WriteFile(folder / "a.bin", Bytes(4000, 1));
                              Fixtures::WriteFile(folder / "b.bin", Bytes(10, 2));
                              Fixtures::WriteFile(folder / "c.bin", Bytes(1536 * 1024, 3));
                              auto writer = std::make_shared<BBB::BBBWriter>();
                              writer->Add("files\\a.bin", folder / "a.bin");
                              writer->Add("files\\b.bin", folder / "b.bin");
                              writer->Add("files\\c.bin", folder / "c.bin");
                              return [writer, folder] { writer->Save(folder / "made.bbb"); };
                          }});
    operations.push_back(
        {"patch", {"defs.bin", "names.bin"}, [](const fs::path& folder) {
             auto loaded = LoadDatabase(folder);
             BIN::Patch patch;
             patch.Items.push_back(BIN::EntryAddition{.Name = "ADDED_BY_THE_PATCH",
                                                      .Definition = "ADDED_DEFINITION",
                                                      .Data = Bytes(64, 9)});
             auto patches = std::make_shared<std::vector<BIN::Patch>>(1, patch);
             return [loaded, patches, folder] {
                 const BIN::ApplyResult result = BIN::ApplyPatches(loaded->definitions, *patches);
                 // A logic_error isn't a system_error, so RunOnce reports it as a problem, and a
                 // patch that fails to apply can't pass for an I/O failure.
                 if (!result.Applied)
                     throw std::logic_error("the test's patch did not apply");
                 // The names table is saved from within the definitions save, through the
                 // callback, so the two files form one operation and a fault can strike in either.
                 loaded->definitions.Save(folder / "defs.bin", loaded->names, nullptr,
                                          [&] { loaded->names.Save(folder / "names.bin"); });
             };
         }});
    return operations;
}

/// Every name under `folder`, with each file's bytes.
std::map<fs::path, std::optional<Bytes>> Snapshot(const fs::path& folder) {
    // Names are relative to `folder`, so snapshots of different run folders can be compared. A
    // folder has no value, while an empty file has an empty vector, so the two never compare
    // equal.
    std::map<fs::path, std::optional<Bytes>> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const fs::path name = fs::relative(item.path(), folder);
        if (item.is_regular_file())
            files[name] = Fixtures::ReadFile(item.path());
        else
            files[name] = std::nullopt;
    }
    return files;
}

std::string Describe(const fs::path& name, const std::optional<Bytes>& bytes) {
    return name.generic_string() + (bytes ? " (" + std::to_string(bytes->size()) + " bytes)" : "");
}

/// What is wrong with the folder after a run: each written file is as `before` or as
/// `after` had it, and every other name is in both.
std::string Compare(const std::map<fs::path, std::optional<Bytes>>& now,
                    const std::map<fs::path, std::optional<Bytes>>& before,
                    const std::map<fs::path, std::optional<Bytes>>& after) {
    std::string problems;
    for (const auto& [name, bytes] : now) {
        // A leftover temporary file is in neither snapshot and so fails both tests. So does a torn
        // file: if level.bin held 14 bytes before and 3000 after a clean run, one of 1500 bytes
        // matches neither.
        const auto old = before.find(name);
        const auto made = after.find(name);
        const bool asBefore = old != before.end() && old->second == bytes;
        const bool asAfter = made != after.end() && made->second == bytes;
        if (!asBefore && !asAfter)
            problems += " " + Describe(name, bytes) + " is neither the old nor the new one;";
    }
    // A missing name counts only if it was there before and is there after a clean run. A file
    // that the run hadn't yet made is not in `before`, so its absence is no problem.
    for (const auto& [name, bytes] : before)
        if (!now.contains(name) && after.contains(name))
            problems += " " + name.generic_string() + " is gone;";
    return problems;
}

/// The outcome of one run of `operation` in a fresh folder under `root`.
struct Outcome {
    // Taken after `prepare`, so it holds the inputs as well as the old files.
    std::map<fs::path, std::optional<Bytes>> before;
    std::map<fs::path, std::optional<Bytes>> after;
    std::optional<std::string> error; ///< what the run threw, if anything
    std::string errorProblem;         ///< what is wrong with the error
    bool struck = false;
};

// Needs a folder that no other run has used and a layer that has counted nothing yet, since counts
// and files left from an earlier run would distort the result.
Outcome RunOnce(const Operation& operation, const fs::path& folder, FailingPlatform& layer) {
    fs::create_directories(folder);
    Outcome run;
    const std::function<void()> work = operation.prepare(folder);
    run.before = Snapshot(folder);
    {
        // Installed only for the inner block: the inputs are written and both snapshots read
        // without the layer, so those calls can't shift the indexes or meet the fault.
        const CLRCore::detail::PlatformOverride installed(layer);
        try {
            work();
        } catch (const std::system_error& error) {
            run.error = error.what();
            // A usable error carries a code and a path inside the run's folder. At most one of the
            // two problems is recorded, the missing code first.
            if (!error.code())
                run.errorProblem = "an error without a code: " + *run.error;
            else if (run.error->find(folder.string()) == std::string::npos)
                run.errorProblem = "an error that names no file of the test: " + *run.error;
        } catch (const std::exception& error) {
            // Comes after the system_error handler, since that type also derives from
            // std::exception and would otherwise end up here.
            run.error = error.what();
            run.errorProblem = std::string("not a system error: ") + error.what();
        }
    }
    run.struck = layer.Struck();
    run.after = Snapshot(folder);
    return run;
}

// GoogleTest finds this by the argument's type and prints the name in place of the object's raw
// bytes.
void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

class EveryCallFailed : public testing::TestWithParam<Operation> {};

// A clean run gives the number of calls of each kind and the expected files; then every call gets
// one run per failure it can meet. Ten Write calls make 40 faulty runs, ten Close calls make 10.
// This relies on an operation making the same calls each time up to the fault.
TEST_P(EveryCallFailed, LeavesTheOldFilesOrTheNewOnesAndOneError) {
    const Operation& operation = GetParam();
    Fixtures::TempDir dir;
    FailingPlatform counting;
    const Outcome clean = RunOnce(operation, dir / "clean", counting);
    // Stops here, because without a clean run there are neither counts nor new files to compare
    // with.
    ASSERT_FALSE(clean.error) << *clean.error;

    int sites = 0, runs = 0, failed = 0, survived = 0;
    std::string counts;
    for (int kind = 0; kind < PlatformCallKinds; ++kind) {
        const auto call = static_cast<PlatformCall>(kind);
        const int count = counting.Count(call);
        if (count == 0)
            continue;
        sites += count;
        counts += std::string(" ") + CLRCore::detail::Name(call) + " " + std::to_string(count);
        for (int index = 0; index < count; ++index)
            for (const Failure failure : FailuresOf(call)) {
                // A new layer for each run, so that the indexes start from zero again.
                FailingPlatform layer;
                layer.FailAt(call, index, failure);
                const fs::path folder = dir / ("run" + std::to_string(runs++));
                const Outcome run = RunOnce(operation, folder, layer);
                const std::string where = std::string(CLRCore::detail::Name(call)) + " #" +
                                          std::to_string(index + 1) + " failed with " +
                                          Name(failure) + ":";
                // If the call never came, the run went another way than the clean one, and the
                // checks below would say nothing about this fault.
                EXPECT_TRUE(run.struck) << where << " the call never came";
                // The new state is taken from the clean run, as this run's own result may be
                // incomplete.
                EXPECT_EQ(Compare(run.after, run.before, clean.after), "") << where;
                EXPECT_EQ(run.errorProblem, "") << where;
                // An interrupted call can be repeated and a short transfer continued, so neither
                // may reach the caller as an error. After an I/O error or a full disk the
                // operation may raise one or get by in another way.
                const bool mustWork = failure == Failure::Interrupted || failure == Failure::Short;
                if (mustWork) {
                    EXPECT_FALSE(run.error) << where << " " << run.error.value_or("");
                }
                // Stricter than Compare, which would also accept the old files: a run that reports
                // success must leave every file as the clean run does.
                if (!run.error) {
                    EXPECT_EQ(run.after, clean.after) << where << " worked, with other files";
                }
                (run.error ? failed : survived) += 1;
                // Removed at once, since an extraction run alone leaves a file of 1.5 MiB and
                // there is a run for every call and failure.
                fs::remove_all(folder);
            }
    }
    // The figures of the change: how many calls the operation makes, and that each failed.
    std::cout << "[ calls    ] " << operation.name << ": " << sites << " calls (" << counts
              << " ), " << runs << " faulty runs: " << failed << " raised one error, " << survived
              << " went through\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryCallFailed, testing::ValuesIn(Operations()),
                         [](const auto& info) {
                             // GoogleTest allows no spaces in a parameter's name, so "definitions
                             // save" becomes "definitions_save".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

} // namespace
