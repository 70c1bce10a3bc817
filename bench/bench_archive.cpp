// Archive reader: extraction of one 256 MiB stored file against plain copies of the same
// bytes, and the cost of opening an archive of 20,000 entries, and of 2,000 to 200,000
// entries for its growth.
#include <Morvane/BBB.h>
#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace Morvane;

namespace {
constexpr std::size_t BigSize = 256u * 1024 * 1024;
constexpr std::size_t CopyBuffer = 64 * 1024;

/// The archives, written once for the whole run.
struct Workspace {
    Fixtures::TempDir dir;
    std::filesystem::path big = dir / "big.bbb";
    std::filesystem::path many = dir / "many.bbb";
    std::uint32_t bigOffset = 0;

    Workspace() {
        Fixtures::Archive archive;
        archive.BlockSize = 65536;
        Fixtures::ArchiveEntry entry{.Name = "data\\big.bin"};
        entry.Data.resize(BigSize);
        for (std::size_t i = 0; i < BigSize; i += 4096)
            entry.Data[i] = static_cast<std::uint8_t>(i >> 12);
        archive.Entries.push_back(std::move(entry));
        bigOffset = Fixtures::ArchiveDataOffset(archive, 0);
        Fixtures::WriteArchive(big, archive);
        Fixtures::WriteArchive(many, Fixtures::SampleArchive(20000));
    }

    /// An archive of `count` entries (SampleArchive), written on first use.
    const std::filesystem::path& OfEntries(std::size_t count) {
        auto& path = sized[count];
        if (path.empty())
            path = Fixtures::WriteArchive(dir / ("entries-" + std::to_string(count) + ".bbb"),
                                          Fixtures::SampleArchive(count));
        return path;
    }
    std::map<std::size_t, std::filesystem::path> sized;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

struct Descriptor {
    int fd;
    Descriptor(const std::filesystem::path& path, int flags)
        : fd(::open(path.c_str(), flags, 0644)) {
        if (fd < 0)
            throw std::runtime_error("cannot open " + path.string());
    }
    ~Descriptor() { ::close(fd); }
};

void Check(bool ok) {
    if (!ok)
        throw std::runtime_error("short transfer");
}

void CopyFileToFile(const Workspace& files, const std::filesystem::path& target,
                    std::uint8_t* buffer, bool flush = false) {
    Descriptor in(files.big, O_RDONLY);
    Descriptor out(target, O_WRONLY | O_CREAT | O_TRUNC);
    Check(::lseek(in.fd, files.bigOffset, SEEK_SET) == files.bigOffset);
    std::size_t left = BigSize;
    while (left > 0) {
        const std::size_t n = std::min(left, CopyBuffer);
        Check(::read(in.fd, buffer, n) == static_cast<ssize_t>(n));
        Check(::write(out.fd, buffer, n) == static_cast<ssize_t>(n));
        left -= n;
    }
    if (flush)
        Check(::fsync(out.fd) == 0);
}

// The baseline of ExtractFile: the same bytes copied file to file through a 64 KiB buffer.
void BM_CopyFileToFile(benchmark::State& state) {
    Workspace& files = Files();
    const auto target = files.dir / "copy.bin";
    const CLRCore::detail::AlignedBuffer copyBuffer(CopyBuffer);
    std::uint8_t* buffer = copyBuffer.Data();
    for (auto _ : state)
        CopyFileToFile(files, target, buffer);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}

// ExtractFile and the plain copy taken in turns, so that both see the same state of the
// disk's write-back; "speed_ratio" is the copy's time over ExtractFile's (1 = as fast).
// Argument 0: into a folder where the file is new (neither flushes); 1: over an existing
// file, which ExtractFile flushes before it replaces it, against a copy that flushes too.
void BM_ExtractFileAgainstCopy(benchmark::State& state) {
    Workspace& files = Files();
    BBB::BBBFile archive;
    archive.Open(files.big);
    const CLRCore::detail::AlignedBuffer copyBuffer(CopyBuffer);
    std::uint8_t* buffer = copyBuffer.Data();
    const bool replacing = state.range(0) == 1;
    double copySeconds = 0, extractSeconds = 0;
    for (auto _ : state) {
        if (!replacing) {
            std::filesystem::remove(files.dir / "copy.bin");
            std::filesystem::remove_all(files.dir / "out");
        }
        const auto t0 = std::chrono::steady_clock::now();
        CopyFileToFile(files, files.dir / "copy.bin", buffer, replacing);
        const auto t1 = std::chrono::steady_clock::now();
        archive.ExtractFile(files.dir / "out", archive.Entries(0));
        const auto t2 = std::chrono::steady_clock::now();
        copySeconds += std::chrono::duration<double>(t1 - t0).count();
        extractSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["speed_ratio"] = copySeconds / extractSeconds;
}

void BM_ExtractFile(benchmark::State& state) {
    Workspace& files = Files();
    BBB::BBBFile archive;
    archive.Open(files.big);
    for (auto _ : state)
        archive.ExtractFile(files.dir / "out", archive.Entries(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}

// The baseline of ExtractData: one read of the bytes into new memory.
void BM_ReadOnce(benchmark::State& state) {
    Workspace& files = Files();
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[BigSize]);
        Descriptor in(files.big, O_RDONLY);
        Check(::pread(in.fd, bytes.get(), BigSize, files.bigOffset) ==
              static_cast<ssize_t>(BigSize));
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}

// The same read into memory that was touched before (no page faults): the lower bound.
void BM_ReadOnceWarmBuffer(benchmark::State& state) {
    Workspace& files = Files();
    std::vector<std::uint8_t> bytes(BigSize);
    for (auto _ : state) {
        Descriptor in(files.big, O_RDONLY);
        Check(::pread(in.fd, bytes.data(), BigSize, files.bigOffset) ==
              static_cast<ssize_t>(BigSize));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}

void BM_ExtractData(benchmark::State& state) {
    Workspace& files = Files();
    BBB::BBBFile archive;
    archive.Open(files.big);
    for (auto _ : state) {
        auto bytes = archive.ExtractData(archive.Entries(0));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}

// Opening an archive of 20,000 entries; items are entries, so the time per item is the
// cost of one directory record.
void BM_Open20000Entries(benchmark::State& state) {
    Workspace& files = Files();
    BBB::BBBFile archive;
    for (auto _ : state) {
        archive.Open(files.many);
        benchmark::DoNotOptimize(archive.EntryCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 20000);
}
// Growth of Open: 2,000, 20,000 and 200,000 entries; "per_entry" is the time per directory
// record.
void BM_OpenGrowth(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = Files().OfEntries(count);
    BBB::BBBFile archive;
    for (auto _ : state) {
        archive.Open(path);
        benchmark::DoNotOptimize(archive.EntryCount());
    }
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
// Growth of extraction over many small files: every entry of an archive of 1,000, 4,000
// and 16,000 entries into a fresh folder (removed between turns, untimed); "per_file" is
// the time per extracted file, which the folder walk and the new file's naming dominate.
void BM_ExtractAllGrowth(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Workspace& files = Files();
    BBB::BBBFile archive;
    archive.Open(files.OfEntries(count));
    const auto out = files.dir / "all";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
        for (std::int32_t i = 0; i < archive.EntryCount(); ++i)
            archive.ExtractFile(out, archive.Entries(i));
    }
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_CopyFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ExtractFileAgainstCopy)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(12);
BENCHMARK(BM_ExtractFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadOnceWarmBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ExtractData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Open20000Entries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractAllGrowth)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenGrowth)
    ->ArgName("entries")
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
