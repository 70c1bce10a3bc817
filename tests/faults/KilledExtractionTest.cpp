// Extraction jobs killed at many points: every file under an entry's name holds that
// entry's data byte for byte, nothing else is left but the job's hidden folders, and the
// next job removes those and completes the extraction.

#include "FaultInjection.h"

#include <Morvane/BBB.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace Morvane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Contents = std::map<std::string, Bytes>; // a file's path below the folder -> its bytes

namespace {

constexpr int Tries = 30;
constexpr int Tops = 6;

/// Files of 1 to 20 KiB in two levels of folders below `Tops` top folders, and a few at
/// the top, which are written into the existing folder.
Fixtures::Archive Sample() {
    Fixtures::Archive archive;
    for (int i = 0; i < 600; ++i) {
        const std::string name = i % 50 == 0 ? "top" + std::to_string(i) + ".bin"
                                             : "t" + std::to_string(i % Tops) + "\\g" +
                                                   std::to_string(i % 4) + "\\f" +
                                                   std::to_string(i) + ".bin";
        archive.Entries.push_back(
            {.Name = name,
             .Data = Bytes(1024 + static_cast<std::size_t>(i) * 37 % (19 * 1024),
                           static_cast<std::uint8_t>(i))});
    }
    return archive;
}

/// Every file below `folder` by its path; files in a job's hidden folder go to `hidden`.
Contents Files(const fs::path& folder, int& hidden) {
    Contents files;
    for (auto item = fs::recursive_directory_iterator(folder);
         item != fs::recursive_directory_iterator(); ++item) {
        const std::string name = item->path().filename().string();
        if (name.front() == '.' && name.ends_with(".morvane-extract")) {
            ++hidden;
            item.disable_recursion_pending();
            continue;
        }
        if (item->is_regular_file())
            files[fs::relative(item->path(), folder).generic_string()] =
                Fixtures::ReadFile(item->path());
    }
    return files;
}

/// One job into `folder`, staging the top folders that are missing.
void Extract(BBB::BBBFile& archive, const fs::path& folder) {
    std::vector<fs::path> missing;
    for (int k = 0; k < Tops; ++k)
        if (!fs::exists(folder / ("t" + std::to_string(k))))
            missing.emplace_back("t" + std::to_string(k));
    BBB::ExtractionJob job(folder, missing);
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i)
        job.Extract(archive, archive.Entries(i));
    job.Finish();
}

} // namespace

TEST(KilledExtraction, LeavesCompleteFilesAndHiddenFoldersThatTheNextJobRemoves) {
    Fixtures::TempDir dir;
    BBB::BBBFile archive;
    archive.Open(Fixtures::WriteArchive(dir / "a.bbb", Sample()));

    fs::create_directories(dir / "reference");
    const auto start = std::chrono::steady_clock::now();
    Extract(archive, dir / "reference");
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    int none = 0;
    const Contents complete = Files(dir / "reference", none);
    ASSERT_EQ(complete.size(), 600u);

    const auto delays = FaultTest::KillDelays(took, Tries);
    int triesWithHidden = 0;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        const fs::path out = dir / ("out" + std::to_string(attempt));
        fs::create_directories(out);
        ASSERT_TRUE(FaultTest::RunAndKill([&] { Extract(archive, out); }, delays[attempt]))
            << "the extraction failed";

        int hidden = 0;
        for (const auto& [name, bytes] : Files(out, hidden)) {
            const auto expected = complete.find(name);
            ASSERT_TRUE(expected != complete.end()) << name << " is no entry's file";
            ASSERT_EQ(bytes, expected->second) << name << " is not the entry's data";
        }
        triesWithHidden += hidden > 0;

        Extract(archive, out);
        int left = 0;
        EXPECT_EQ(Files(out, left), complete);
        EXPECT_EQ(left, 0) << "a hidden folder stayed after the next job";
    }
    EXPECT_GT(triesWithHidden, 0) << "no kill landed while a folder was staged";
}
