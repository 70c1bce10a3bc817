// What a safe save costs: the one save primitive (a new file beside the target, flushed to
// the disk, renamed over it, the folder flushed) against writing the same bytes straight
// over the file, at several sizes, and the same primitive with a named new file.
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Fixtures/Files.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace Morvane;
using CLRCore::detail::AtomicFile;

namespace {

std::vector<std::uint8_t> Image(benchmark::State& state) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0x5A);
}

/// The baseline: truncate the file and write the bytes into it, no flush.
void BM_WriteInPlace(benchmark::State& state) {
    Fixtures::TempDir dir;
    const auto target = dir / "target.bin";
    const auto image = Image(state);
    for (auto _ : state) {
        const int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 ||
            ::write(file, image.data(), image.size()) != static_cast<ssize_t>(image.size()))
            throw std::runtime_error("cannot write the baseline file");
        ::close(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Save(benchmark::State& state, AtomicFile::Naming naming) {
    Fixtures::TempDir dir;
    const auto target = Fixtures::WriteFile(dir / "target.bin", std::string_view("old"));
    const auto image = Image(state);
    for (auto _ : state) {
        AtomicFile file(target, naming);
        file.Write(image);
        file.Commit();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SaveUnnamed(benchmark::State& state) {
    Save(state, AtomicFile::Naming::Unnamed);
}
void BM_SaveNamed(benchmark::State& state) {
    Save(state, AtomicFile::Naming::Named);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t size : {4 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20})
        benchmark->Arg(size);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_WriteInPlace)->Apply(Sizes);
BENCHMARK(BM_SaveUnnamed)->Apply(Sizes);
BENCHMARK(BM_SaveNamed)->Apply(Sizes);
