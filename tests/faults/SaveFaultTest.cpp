// Every save under real faults: each must raise std::system_error naming the path, leave the
// old file byte for byte as it was and leave no temporary file behind.

#include "FaultInjection.h"
#include "Savers.h"

#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

using namespace Morvane;
using FaultTest::Fault;
using FaultTest::SaveCase;
using FaultTest::Saver;
using FaultTest::Savers;
namespace fs = std::filesystem;

namespace {

/// Every save with every fault that applies to it.
std::vector<std::tuple<Saver, Fault>> Cases() {
    std::vector<std::tuple<Saver, Fault>> cases;
    for (const Saver& saver : Savers())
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
