// Archive updates in place killed at many points: every try must open to the old archive
// or to the new one, with every entry byte for byte as in that archive, and the next update
// of the file must work.

#include "FaultInjection.h"

#include <Morvane/BBB.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace Morvane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Contents = std::vector<std::pair<std::string, Bytes>>; // the entries in order

namespace {

constexpr int Tries = 40;

Contents Read(const fs::path& path) {
    BBB::BBBFile file;
    file.Open(path);
    Contents contents;
    for (std::int32_t i = 0; i < file.EntryCount(); ++i)
        contents.emplace_back(file.Entries(i).FileName(), file.ExtractData(file.Entries(i)));
    return contents;
}

/// The change that every try makes: an entry replaced by a larger one, one removed, a large
/// one added from memory and one from a file.
void Change(BBB::BBBWriter& writer, const fs::path& addedFile) {
    writer.Add(writer.EntryName(3), Bytes(300000, 0x33));
    writer.Remove(writer.EntryName(7));
    writer.Add("added\\large.bin", Bytes(6 * 1024 * 1024, 0x44));
    writer.Add("added\\from_file.bin", addedFile);
}

} // namespace

TEST(KilledArchiveUpdate, OpensToTheOldArchiveOrTheNewOne) {
    Fixtures::TempDir dir;
    const Bytes oldBytes = Fixtures::WriteArchive(Fixtures::SampleArchive(3000, 11));
    const auto addedFile = Fixtures::WriteFile(dir / "added.bin", Bytes(2 * 1024 * 1024, 0x55));

    const auto reference = Fixtures::WriteFile(dir / "reference.bbb", oldBytes);
    const Contents oldContents = Read(reference);
    BBB::BBBWriter referenceWriter(reference);
    Change(referenceWriter, addedFile);
    const auto start = std::chrono::steady_clock::now();
    referenceWriter.Update();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const Contents newContents = Read(reference);
    ASSERT_NE(newContents, oldContents);

    const auto delays = FaultTest::KillDelays(took, Tries);
    std::map<bool, int> seen; // new archive or old
    for (int attempt = 0; attempt < Tries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        const auto path = Fixtures::WriteFile(dir / "archive.bbb", oldBytes);
        BBB::BBBWriter writer(path);
        Change(writer, addedFile);
        ASSERT_TRUE(FaultTest::RunAndKill([&] { writer.Update(); }, delays[attempt]))
            << "the update failed";

        const Contents left = Read(path);
        const bool isNew = left == newContents;
        ASSERT_TRUE(isNew || left == oldContents) << "neither the old archive nor the new one";
        ++seen[isNew];

        // Whatever the kill left, the file takes the next update.
        BBB::BBBWriter next(path);
        next.Add("after.txt", Bytes{1, 2, 3});
        next.Update();
        Contents expected = isNew ? newContents : oldContents;
        expected.emplace_back("after.txt", Bytes{1, 2, 3});
        ASSERT_EQ(Read(path), expected);
    }
    EXPECT_EQ(seen.size(), 2u) << "every kill landed on the same side of the header rewrite";
}
