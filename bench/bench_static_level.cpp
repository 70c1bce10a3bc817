// Static map archive: building the level table (the first GetLevel of an archive reads
// it) for 10 to 100,000 levels, for its growth.
#include "BenchSupport.h"

#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/STB.h>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

using namespace Morvane;

namespace {

/// The archives, written once for the whole run.
class Workspace {
public:
    const std::filesystem::path& OfLevels(std::size_t levels) {
        auto& path = m_Maps[levels];
        if (path.empty())
            path = Fixtures::WriteArchive(
                m_Dir / ("levels-" + std::to_string(levels) + ".stb"),
                Fixtures::StaticMapArchive(Fixtures::SampleStaticMap(levels, 0)));
        return path;
    }

private:
    Fixtures::TempDir m_Dir;
    std::map<std::size_t, std::filesystem::path> m_Maps;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

/// Reads the level table again on each call, as the first GetLevel of an archive does.
class LevelTable : public STB::STBFile {
public:
    std::size_t Build() {
        m_Offsets.reset();
        CheckOffsets();
        return m_Offsets->size();
    }
};

void BM_LevelTableGrowth(benchmark::State& state) {
    const auto levels = static_cast<std::size_t>(state.range(0));
    LevelTable archive;
    archive.Open(Files().OfLevels(levels));
    for (auto _ : state)
        benchmark::DoNotOptimize(archive.Build());
    state.counters["per_level"] = Bench::PerUnit(static_cast<double>(levels));
}
BENCHMARK(BM_LevelTableGrowth)
    ->ArgName("levels")
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
