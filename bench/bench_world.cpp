// Loading a 50 MB world script, against splitting the same bytes into lines with memchr.
#include <Morvane/WLD.h>

#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

// A script file of about 50 MB of map and region blocks, made once per run.
struct Script {
    Morvane::Fixtures::TempDir dir;
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;

    Script(std::int32_t maps, std::int32_t regions) {
        bytes = Morvane::Fixtures::WriteWorldScript(Morvane::Fixtures::SampleWorld(maps, regions));
        path = Morvane::Fixtures::WriteFile(dir / "world.wld", bytes);
    }
};

// 180000 distinct maps and 45000 regions that name 8 of them each.
const Script& TheScript() {
    static const Script script(180000, 45000);
    return script;
}

// 2000 maps and 120000 regions: as many lines, but few distinct level names to look up.
const Script& RegionHeavyScript() {
    static const Script script(2000, 120000);
    return script;
}

// The baseline: line starts found with memchr over the bytes in memory (no file read).
void BM_SplitLinesWithMemchr(benchmark::State& state) {
    const auto& bytes = TheScript().bytes;
    for (auto _ : state) {
        const char* p = reinterpret_cast<const char*>(bytes.data());
        const char* const end = p + bytes.size();
        std::size_t lines = 0, length = 0;
        while (p < end) {
            const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const char* stop = found ? static_cast<const char*>(found) : end;
            length += static_cast<std::size_t>(stop - p);
            ++lines;
            p = stop + 1;
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

// The line parser alone: the file read, decoded, cut, trimmed and split, with hooks that
// do nothing.
void BM_ParseLinesOnly(benchmark::State& state) {
    struct Lines : Morvane::Script::Parser {};
    const Script& script = TheScript();
    for (auto _ : state) {
        Lines parser;
        parser.Load(script.path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(script.bytes.size()));
}

// The whole load: the file read, decoded, cut, trimmed, parsed into maps and regions.
void LoadWorld(benchmark::State& state, const Script& script) {
    for (auto _ : state) {
        auto world = std::make_unique<Morvane::WLD::WLDFile>();
        world->Load(script.path);
        benchmark::DoNotOptimize(world->RegionCount());
        state.PauseTiming(); // freeing the model is not part of the load
        world.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(script.bytes.size()));
}

void BM_LoadWorldScript(benchmark::State& state) {
    LoadWorld(state, TheScript());
}

void BM_LoadRegionHeavyScript(benchmark::State& state) {
    LoadWorld(state, RegionHeavyScript());
}

} // namespace

BENCHMARK(BM_SplitLinesWithMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorldScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRegionHeavyScript)->Unit(benchmark::kMillisecond);
