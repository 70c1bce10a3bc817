// Loading world scripts of every shape that a user's script has, at three sizes each (time per
// MB, which must not grow with the size), and the 50 MB loads (from a file and from memory)
// against splitting the same bytes into lines with memchr.
#include "BenchSupport.h"

#include <Morvane/WLD.h>

#include <Morvane/Fixtures/WorldScript.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using Morvane::Bench::PerUnit;

// The shapes of script. Maps are named "Level_<n>" and numbered in file order.
enum class Shape {
    RegionsAfterMaps,   // every map block, then every region block (4 maps contained, 4 seen)
    RegionEveryTenMaps, // a region after every ten maps, naming those ten and four around them
    FarBack,            // as RegionEveryTenMaps, but the four maps seen are any read before
    NotYetRead,         // every region block first, naming maps that come later, then the maps
    HundredsOfMaps,     // the maps, then one region for every 250 that contains 400 and sees 100
    RegionHeavy,        // one map for every 60 regions: many lines, few names to look up
    Quests,             // a quest block of hundreds of thousands of quests and a few maps
};

// Writes script text in the game's form (CR LF line ends, as the fixture's scripts have).
class ScriptText {
public:
    void Line(std::string_view key, std::string_view value) {
        m_Text.append(key).append(" ").append(value).append(";\r\n");
    }
    void Line(std::string_view key, long long value) { Line(key, std::to_string(value)); }
    void Command(std::string_view command) { m_Text.append(command).append(";\r\n"); }
    void Blank() { m_Text.append("\r\n"); }

    void Map(long long n) {
        Line("NewMap", n);
        Line("MapX", n % 64 * 160 - 5000);
        Line("MapY", n / 64 * 160 - 5000);
        Line("LevelName", "\"Level_" + std::to_string(n) + "\"");
        Line("LevelScriptName", "LevelScript_" + std::to_string(n));
        Line("MapUID", 1000 + 3 * n);
        Line("IsSea", n % 11 == 0 ? "FALSE" : "TRUE");
        Line("LoadedOnPlayerProximity", n % 3 == 0 ? "TRUE" : "FALSE");
        Command("EndMap");
        Blank();
    }
    // A region naming the maps numbered `contains` and `sees` (which need not exist).
    void Region(long long id, const std::vector<long long>& contains,
                const std::vector<long long>& sees) {
        Line("NewRegion", id);
        const std::string number = std::to_string(id);
        Line("RegionName", "\"REGION_" + number + "\"");
        Line("NewDisplayName", "\"TEXT_REGION_" + number + "\"");
        Line("RegionDef", "\"REGION_DEF_" + number + "\"");
        Line("MiniMapGraphic", "\"MINIMAP_REGION_" + number + "\"");
        Line("MiniMapScale", "0.375");
        Line("AppearOnWorldMap", "TRUE");
        Line("MiniMapOffsetX", "-37.5");
        Line("MiniMapOffsetY", "11.25");
        Line("WorldMapOffsetX", std::to_string(10.125 * static_cast<double>(id % 1000)));
        Line("WorldMapOffsetY", "-0.3");
        Line("NameGraphicOffsetX", "0.001");
        Line("NameGraphicOffsetY", "1024");
        for (const long long map : contains)
            Line("ContainsMap", "\"Level_" + std::to_string(map) + "\"");
        for (const long long map : sees)
            Line("SeesMap", "\"Level_" + std::to_string(map) + "\"");
        Command("EndRegion");
        Blank();
    }
    void Header(long long maps, const std::vector<std::string>& quests) {
        Line("MapUIDCount", maps + 1000);
        Line("ThingManagerUIDCount", 50000 + 7 * maps);
        Blank();
        Command("START_INITIAL_QUESTS");
        for (const std::string& quest : quests)
            Command(quest);
        Command("END_INITIAL_QUESTS");
        Blank();
    }

    std::vector<std::uint8_t> Bytes() const { return {m_Text.begin(), m_Text.end()}; }

private:
    std::string m_Text;
};

std::vector<long long> Run(long long first, long long count) {
    std::vector<long long> maps;
    for (long long k = 0; k < count; ++k)
        maps.push_back(first + k);
    return maps;
}

// The script of `shape` with `n` units of its kind (maps, regions or quests).
std::vector<std::uint8_t> MakeScript(Shape shape, long long n) {
    if (shape == Shape::RegionsAfterMaps) // the fixture's realistic world
        return Morvane::Fixtures::WriteWorldScript(Morvane::Fixtures::SampleWorld(
            static_cast<std::int32_t>(n), static_cast<std::int32_t>(n / 4)));
    ScriptText script;
    std::mt19937_64 random(42);
    switch (shape) {
    case Shape::RegionsAfterMaps:
        break;
    case Shape::RegionEveryTenMaps:
    case Shape::FarBack:
        script.Header(n, {"Q_TUTORIAL_ARRIVAL", "Q_HARBOUR_TRADER"});
        for (long long m = 0; m < n; ++m) {
            script.Map(m);
            if (m % 10 != 9)
                continue;
            if (shape == Shape::RegionEveryTenMaps) {
                script.Region(m / 10, Run(m - 9, 10), {m - 11, m - 10, m + 1, m + 2});
            } else {
                std::vector<long long> far;
                for (int k = 0; k < 4; ++k)
                    far.push_back(static_cast<long long>(random() % static_cast<unsigned>(m + 1)));
                script.Region(m / 10, Run(m - 9, 10), far);
            }
        }
        break;
    case Shape::NotYetRead:
        script.Header(n, {"Q_TUTORIAL_ARRIVAL", "Q_HARBOUR_TRADER"});
        for (long long r = 0; r < n / 4; ++r)
            script.Region(r, Run(4 * r, 4), {4 * r - 2, 4 * r - 1, 4 * r + 4, 4 * r + 5});
        for (long long m = 0; m < n; ++m)
            script.Map(m);
        break;
    case Shape::HundredsOfMaps:
        script.Header(n, {"Q_TUTORIAL_ARRIVAL", "Q_HARBOUR_TRADER"});
        for (long long m = 0; m < n; ++m)
            script.Map(m);
        for (long long r = 0; r < n / 250; ++r)
            script.Region(r, Run(250 * r, 400), Run(250 * r + 400, 100));
        break;
    case Shape::RegionHeavy:
        script.Header(n / 60, {"Q_TUTORIAL_ARRIVAL", "Q_HARBOUR_TRADER"});
        for (long long m = 0; m < n / 60; ++m)
            script.Map(m);
        for (long long r = 0; r < n; ++r) {
            const long long first = r * (n / 60) / n;
            script.Region(r, Run(first, 4), {first - 2, first - 1, first + 4, first + 5});
        }
        break;
    case Shape::Quests: {
        std::vector<std::string> quests;
        for (long long q = 0; q < n; ++q)
            quests.push_back("Q_SIDE_QUEST_" + std::to_string(q));
        script.Header(100, quests);
        for (long long m = 0; m < 100; ++m)
            script.Map(m);
        break;
    }
    }
    return script.Bytes();
}

// The script of the benchmark that runs, in memory and in a file (in memory too). Only one
// is kept at a time: a run holds up to 21 of them.
struct Script {
    Morvane::Bench::MemoryFolder folder;
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    double megabytes = 0;
};

const Script& ScriptOf(Shape shape, long long n) {
    static std::unique_ptr<Script> script;
    static std::pair<Shape, long long> made{};
    if (!script || made != std::pair(shape, n)) {
        script.reset();
        script = std::make_unique<Script>();
        script->bytes = MakeScript(shape, n);
        script->path = script->folder / "world.wld";
        std::ofstream(script->path, std::ios::binary)
            .write(reinterpret_cast<const char*>(script->bytes.data()),
                   static_cast<std::streamsize>(script->bytes.size()));
        script->megabytes = static_cast<double>(script->bytes.size()) / 1e6;
        made = {shape, n};
    }
    return *script;
}

void Report(benchmark::State& state, const Script& script) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(script.bytes.size()));
    state.counters["MB"] = script.megabytes;
    state.counters["per_MB"] = PerUnit(script.megabytes);
}

// The baseline: line starts found with memchr over the bytes in memory (no file read).
void SplitLinesWithMemchr(benchmark::State& state, Shape shape, long long n) {
    const Script& script = ScriptOf(shape, n);
    for (auto _ : state) {
        const char* p = reinterpret_cast<const char*>(script.bytes.data());
        const char* const end = p + script.bytes.size();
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
    Report(state, script);
}

// The line parser alone: the file read, decoded, cut, trimmed and split, with hooks that
// do nothing.
void ParseLinesOnly(benchmark::State& state, Shape shape, long long n) {
    struct Lines : Morvane::Script::Parser {};
    const Script& script = ScriptOf(shape, n);
    for (auto _ : state) {
        Lines parser;
        parser.Load(script.path);
    }
    Report(state, script);
}

// The whole load: the file read, decoded, cut, trimmed, parsed into maps and regions; or
// the same from the script's bytes in memory, as from an archive's extracted file.
void LoadWorldFrom(benchmark::State& state, Shape shape, long long n, bool fromMemory) {
    const Script& script = ScriptOf(shape, n);
    for (auto _ : state) {
        auto world = std::make_unique<Morvane::WLD::WLDFile>();
        if (fromMemory)
            world->Load(script.bytes, "world.wld");
        else
            world->Load(script.path);
        benchmark::DoNotOptimize(world->RegionCount());
        state.PauseTiming(); // freeing the model is not part of the load
        world.reset();
        state.ResumeTiming();
    }
    Report(state, script);
}
void LoadWorld(benchmark::State& state, Shape shape, long long n) {
    LoadWorldFrom(state, shape, n, false);
}
void LoadWorldFromMemory(benchmark::State& state, Shape shape, long long n) {
    LoadWorldFrom(state, shape, n, true);
}

// The same load with the memory of earlier models given back to the system first, as in
// the first load of a process: the model's pages are new and cleared by the system.
void LoadWorldInFreshMemory(benchmark::State& state, Shape shape, long long n) {
    const Script& script = ScriptOf(shape, n);
    for (auto _ : state) {
        auto world = std::make_unique<Morvane::WLD::WLDFile>();
        world->Load(script.path);
        benchmark::DoNotOptimize(world->RegionCount());
        state.PauseTiming();
        world.reset();
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        state.ResumeTiming();
    }
    Report(state, script);
}

// Destroying the model that a load made (as a Python `del` does), per MB of its script, the
// load outside the timed part.
void DestroyWorld(benchmark::State& state, Shape shape, long long n) {
    const Script& script = ScriptOf(shape, n);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<Morvane::WLD::WLDFile>();
        world->Load(script.bytes, "world.wld");
        state.ResumeTiming();
        world.reset();
    }
    Report(state, script);
}

// Writing the world that the script holds, into a folder in memory; per MB written.
void SaveWorld(benchmark::State& state, Shape shape, long long n) {
    const Script& script = ScriptOf(shape, n);
    Morvane::WLD::WLDFile world;
    world.Load(script.path);
    Morvane::Bench::MemoryFolder folder;
    const std::filesystem::path target = folder / "saved.wld";
    world.Save(target);
    const double megabytes = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
    for (auto _ : state)
        world.Save(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(megabytes * 1e6));
    state.counters["MB"] = megabytes;
    state.counters["per_MB"] = PerUnit(megabytes);
}

struct ShapeSizes {
    const char* name;
    Shape shape;
    long long sizes[3]; // about 3, 12 and 50 MB of script
    bool saved;         // whether its save's growth is measured too
};

constexpr ShapeSizes kShapes[] = {
    {"RegionsAfterMaps", Shape::RegionsAfterMaps, {11250, 45000, 180000}, true},
    {"RegionEveryTenMaps", Shape::RegionEveryTenMaps, {12500, 50000, 200000}, false},
    {"FarBack", Shape::FarBack, {12500, 50000, 200000}, false},
    {"NotYetRead", Shape::NotYetRead, {11250, 45000, 180000}, false},
    {"HundredsOfMaps", Shape::HundredsOfMaps, {12500, 50000, 200000}, true},
    {"RegionHeavy", Shape::RegionHeavy, {7500, 30000, 120000}, true},
    {"Quests", Shape::Quests, {125000, 500000, 2000000}, true},
};

const bool registered = [] {
#if defined(__GLIBC__)
    // The allocator keeps what a load frees for the next one, at every size, as in a
    // program that loads again and again: by default it would give blocks of 32 MB and more
    // back to the system at once, so that only large models paid for fresh memory.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
    // The goals at 50 MB for the two shapes of the issue: the load against the baseline.
    for (const ShapeSizes& s : {kShapes[0], kShapes[1]}) {
        const std::string suffix = std::string(s.name) + "/" + std::to_string(s.sizes[2]);
        benchmark::RegisterBenchmark(("BM_SplitLinesWithMemchr/" + suffix).c_str(),
                                     SplitLinesWithMemchr, s.shape, s.sizes[2])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ParseLinesOnly/" + suffix).c_str(), ParseLinesOnly,
                                     s.shape, s.sizes[2])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadWorld/" + suffix).c_str(), LoadWorld, s.shape,
                                     s.sizes[2])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadWorldFromMemory/" + suffix).c_str(),
                                     LoadWorldFromMemory, s.shape, s.sizes[2])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadWorldInFreshMemory/" + suffix).c_str(),
                                     LoadWorldInFreshMemory, s.shape, s.sizes[2])
            ->Unit(benchmark::kMillisecond);
    }
    // Growth: every shape at three sizes.
    for (const ShapeSizes& s : kShapes)
        for (const long long n : s.sizes)
            benchmark::RegisterBenchmark(
                ("BM_LoadGrowth/" + std::string(s.name) + "/" + std::to_string(n)).c_str(),
                LoadWorld, s.shape, n)
                ->Unit(benchmark::kMillisecond);
    for (const ShapeSizes& s : kShapes)
        for (const long long n : s.sizes)
            benchmark::RegisterBenchmark(
                ("BM_LoadFromMemoryGrowth/" + std::string(s.name) + "/" + std::to_string(n))
                    .c_str(),
                LoadWorldFromMemory, s.shape, n)
                ->Unit(benchmark::kMillisecond);
    // Destroying the model, for the two shapes of the goals.
    for (const ShapeSizes& s : {kShapes[0], kShapes[1]})
        for (const long long n : s.sizes)
            benchmark::RegisterBenchmark(
                ("BM_DestroyWorld/" + std::string(s.name) + "/" + std::to_string(n)).c_str(),
                DestroyWorld, s.shape, n)
                ->Unit(benchmark::kMillisecond);
    // The saves' growth: what a save writes depends on the model only, not on the order of
    // the blocks that it was read from.
    for (const ShapeSizes& s : kShapes)
        for (const long long n : s.sizes)
            if (s.saved)
                benchmark::RegisterBenchmark(
                    ("BM_SaveGrowth/" + std::string(s.name) + "/" + std::to_string(n)).c_str(),
                    SaveWorld, s.shape, n)
                    ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
