// Saves and opens under the faults that Windows makes: a file that another program holds
// open, a read-only file, a folder in the way. Each save must raise std::system_error naming
// the path, leave the old file byte for byte as it was and leave nothing else beside it.

#include "Savers.h"

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/Fixtures/Files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

using namespace Morvane;
using CLRCore::FileStream;
using FaultTest::Saver;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const std::string OldContent = "the old file, which a failed save must leave as it was\n";

std::set<fs::path> Listing(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename());
    return names;
}

/// A handle of another program's: opened with `sharing`, closed on destruction.
class OtherProgram {
public:
    OtherProgram(const fs::path& path, DWORD access, DWORD sharing)
        : m_Handle(::CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherProgram() {
        if (m_Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_Handle);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool IsOpen() const { return m_Handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_Handle;
};

enum class Fault {
    HeldOpen, ///< another program has the target open without delete sharing
    ReadOnly, ///< the target has the read-only attribute
    Folder,   ///< the target is a folder
};

const char* Name(Fault fault) {
    switch (fault) {
    case Fault::HeldOpen:
        return "HeldOpenByAnotherProgram";
    case Fault::ReadOnly:
        return "ReadOnlyAttribute";
    case Fault::Folder:
        return "TargetIsFolder";
    }
    return "?";
}

class SaveUnderWindowsFault : public testing::TestWithParam<std::tuple<Saver, Fault>> {};

TEST_P(SaveUnderWindowsFault, FailsNamingThePathAndLeavesTheOldFile) {
    const auto& [saver, fault] = GetParam();
    Fixtures::TempDir dir;
    const fs::path folder = dir / "save";
    const FaultTest::SaveCase save = saver.make();
    const fs::path target = save.target(folder);
    fs::create_directories(target.parent_path());
    // The old file first: the input that the save loads is removed, and a file made after
    // it may take its identity.
    if (fault == Fault::Folder)
        fs::create_directories(target / "inside");
    else
        Fixtures::WriteFile(target, OldContent);
    const std::function<void()> run = save.prepare(target);
    const std::set<fs::path> before = Listing(target.parent_path());

    std::unique_ptr<OtherProgram> other;
    if (fault == Fault::HeldOpen) {
        other = std::make_unique<OtherProgram>(target, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(other->IsOpen());
    }
    if (fault == Fault::ReadOnly) {
        ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    try {
        run();
        ADD_FAILURE() << "the save went through";
    } catch (const std::system_error& error) {
        EXPECT_THAT(error.what(), HasSubstr(target.filename().string()));
    }
    other.reset();
    if (fault == Fault::ReadOnly)
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Listing(target.parent_path()), before);
    if (fault != Fault::Folder) {
        EXPECT_EQ(Fixtures::ReadFile(target),
                  std::vector<std::uint8_t>(OldContent.begin(), OldContent.end()));
    }
}

std::vector<std::tuple<Saver, Fault>> Cases() {
    std::vector<std::tuple<Saver, Fault>> cases;
    for (const Saver& saver : FaultTest::Savers())
        for (const Fault fault : {Fault::HeldOpen, Fault::ReadOnly, Fault::Folder})
            cases.emplace_back(saver, fault);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveUnderWindowsFault, testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    Name(std::get<1>(info.param));
                         });

// Read sharing, with two handles on one file: readers together, never a writer beside
// anyone, and the refusal names the file.
TEST(FileSharing, ReadersShareAndWritersAreLockedOut) {
    using Access = FileStream::Access;
    struct Row {
        Access first;
        Access second;
        bool shared;
    };
    const Row rows[] = {
        {Access::Read, Access::Read, true},   {Access::Read, Access::ReadWrite, false},
        {Access::Read, Access::Write, false}, {Access::ReadWrite, Access::Read, false},
        {Access::Write, Access::Read, false}, {Access::ReadWrite, Access::ReadWrite, false},
    };
    Fixtures::TempDir dir;
    const fs::path path = Fixtures::WriteFile(dir / "shared.bin", OldContent);
    for (const Row& row : rows) {
        FileStream first(path, FileStream::Mode::Open, row.first);
        if (row.shared) {
            EXPECT_NO_THROW(FileStream(path, FileStream::Mode::Open, row.second));
            continue;
        }
        try {
            FileStream second(path, FileStream::Mode::Open, row.second);
            ADD_FAILURE() << "a second handle opened beside a writer";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code().value(), ERROR_SHARING_VIOLATION);
            EXPECT_EQ(error.path1(), path);
            EXPECT_THAT(error.what(), HasSubstr("another program has the file open"));
        }
    }
}

// A load opens for reading only where the file is read-only, and still reads it.
TEST(FileSharing, ALoadReadsAReadOnlyFile) {
    Fixtures::TempDir dir;
    const fs::path path = Fixtures::WriteFile(dir / "read-only.bin", OldContent);
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto bytes = CLRCore::detail::ReadWholeFile(path, FileStream::Access::ReadWrite);
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(OldContent.begin(), OldContent.end()));
}

// Names are UTF-8 in the interface and wide to the system: a file named beyond ASCII is
// written, replaced and read under its own name.
TEST(FileNames, NamesBeyondAsciiReachTheSystemAsThemselves) {
    Fixtures::TempDir dir;
    const fs::path path = dir.Path() / fs::path(u8"\u00e9t\u00e9 \u0416 \u65e5.bin");
    const std::vector<std::uint8_t> first{1, 2, 3}, second{4, 5};
    CLRCore::detail::WriteFileAtomically(path, first);
    CLRCore::detail::WriteFileAtomically(path, second);
    const std::wstring wide = dir.Path().wstring() + L"\\\u00e9t\u00e9 \u0416 \u65e5.bin";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(CLRCore::detail::ReadWholeFile(path, FileStream::Access::Read), second);
    EXPECT_EQ(Listing(dir.Path()).size(), 1u);
}

} // namespace
