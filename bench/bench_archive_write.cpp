// Archive writer: creating an archive from a folder of files against a plain copy of the
// same bytes into one file, and replacing one 1 MiB entry in place (Update) against writing
// that 1 MiB and the directory, at several archive sizes. Both sides flush to the disk.
#include "BenchSupport.h"

#include <Morvane/BBB.h>
#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace Morvane;
namespace fs = std::filesystem;

namespace {
constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t CopyBuffer = 64 * 1024;

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

struct Descriptor {
    int fd;
    Descriptor(const fs::path& path, int flags) : fd(::open(path.c_str(), flags, 0644)) {
        Check(fd >= 0, "cannot open");
    }
    ~Descriptor() { ::close(fd); }
};

/// A folder of files like a mod's: sizes from 1 KiB to 1 MiB, 64 KiB on average, in a few
/// sub-folders; written once per size for the whole run.
struct Folder {
    Fixtures::TempDir dir;
    std::vector<std::pair<std::string, fs::path>> files; ///< entry name, file
    std::size_t bytes = 0;

    explicit Folder(std::size_t total) {
        std::mt19937 random(static_cast<std::uint32_t>(total));
        std::vector<std::uint8_t> data;
        for (int i = 0; bytes < total; ++i) {
            const std::size_t size =
                std::min(total - bytes, std::size_t{1024} + random() % (127 * 1024));
            data.resize(size);
            for (std::size_t k = 0; k < size; k += 512)
                data[k] = static_cast<std::uint8_t>(random());
            const std::string folder = "folder" + std::to_string(i % 7);
            fs::create_directories(dir / folder);
            const fs::path file = dir / folder / ("file_" + std::to_string(i) + ".dat");
            Fixtures::WriteFile(file, data);
            files.emplace_back(folder + "\\file_" + std::to_string(i) + ".dat", file);
            bytes += size;
        }
    }
};

Folder& FolderOf(std::size_t total) {
    return Bench::FixtureOf<Folder>(total);
}

// The baseline: every file read through a 64 KiB buffer and written into one new file,
// flushed at the end.
void BM_CopyFolderIntoOneFile(benchmark::State& state) {
    Folder& folder = FolderOf(static_cast<std::size_t>(state.range(0)) * MiB);
    const fs::path target = folder.dir / "copy.bin";
    const CLRCore::detail::AlignedBuffer copyBuffer(CopyBuffer);
    std::uint8_t* buffer = copyBuffer.Data();
    for (auto _ : state) {
        ::unlink(target.c_str());
        Descriptor out(target, O_WRONLY | O_CREAT | O_TRUNC);
        for (const auto& [name, file] : folder.files) {
            Descriptor in(file, O_RDONLY);
            ssize_t got;
            while ((got = ::read(in.fd, buffer, CopyBuffer)) > 0)
                Check(::write(out.fd, buffer, static_cast<std::size_t>(got)) == got, "write");
        }
        Check(::fsync(out.fd) == 0, "fsync");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.bytes));
    state.counters["files"] = static_cast<double>(folder.files.size());
}

// BBBWriter: every file added by path, then saved (a new file renamed over the last one).
void BM_CreateArchiveFromFolder(benchmark::State& state) {
    Folder& folder = FolderOf(static_cast<std::size_t>(state.range(0)) * MiB);
    const fs::path target = folder.dir / "created.bbb";
    for (auto _ : state) {
        BBB::BBBWriter writer;
        for (const auto& [name, file] : folder.files)
            writer.Add(name, file);
        writer.Save(target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.bytes));
    state.counters["files"] = static_cast<double>(folder.files.size());
}

/// An archive of `size` MiB of 1 MiB entries, written once per size.
struct LargeArchive {
    Fixtures::TempDir dir;
    fs::path path = dir / "large.bbb";
    std::size_t entries;
    std::size_t directoryBytes = 0;

    explicit LargeArchive(std::size_t sizeMiB) : entries(sizeMiB) {
        Fixtures::Archive archive;
        archive.Entries.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            archive.Entries[i].Name = "data\\chunk_" + std::to_string(i) + ".bin";
            archive.Entries[i].Data.assign(MiB, static_cast<std::uint8_t>(i));
            directoryBytes += 44 + archive.Entries[i].Name.size();
        }
        Fixtures::WriteArchive(path, archive);
        // On the disk before the first update, whose flush would otherwise write all of it.
        Descriptor written(path, O_RDONLY);
        Check(::fsync(written.fd) == 0, "fsync");
    }
};

LargeArchive& ArchiveOf(std::size_t sizeMiB) {
    return Bench::FixtureOf<LargeArchive>(sizeMiB);
}

// The baseline of an update: the 1 MiB and a directory's worth of bytes written to a new
// file and flushed.
void BM_WriteOneMiBAndDirectory(benchmark::State& state) {
    LargeArchive& archive = ArchiveOf(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::uint8_t> bytes(MiB + archive.directoryBytes, 0x5A);
    const fs::path target = archive.dir / "plain.bin";
    for (auto _ : state) {
        ::unlink(target.c_str());
        Descriptor out(target, O_WRONLY | O_CREAT | O_TRUNC);
        Check(::write(out.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
              "write");
        Check(::fsync(out.fd) == 0, "fsync");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// BBBWriter::Update replacing one 1 MiB entry: the archive opened, the entry replaced, the
// new data and directory appended and flushed, the header rewritten and flushed.
void BM_UpdateReplacingOneMiB(benchmark::State& state) {
    LargeArchive& archive = ArchiveOf(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::uint8_t> data(MiB, 0xA5);
    const auto length = fs::file_size(archive.path);
    std::size_t k = 0;
    for (auto _ : state) {
        BBB::BBBWriter writer(archive.path);
        writer.Add("data\\chunk_" + std::to_string(k++ % archive.entries) + ".bin", data);
        writer.Update();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MiB));
    state.counters["growth_MiB"] =
        static_cast<double>(fs::file_size(archive.path) - length) / MiB / state.iterations();
}
} // namespace

BENCHMARK(BM_CopyFolderIntoOneFile)
    ->Arg(4)
    ->Arg(32)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CreateArchiveFromFolder)
    ->Arg(4)
    ->Arg(32)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteOneMiBAndDirectory)
    ->Arg(16)
    ->Arg(128)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);
BENCHMARK(BM_UpdateReplacingOneMiB)
    ->Arg(16)
    ->Arg(128)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);
