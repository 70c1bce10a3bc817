// Static map levels written back: one level's flora changed and updated in place
// (STBWriter::Update) in archives of three sizes, whose cost should be the level's, not the
// archive's; and a level exported as JSON and imported back against reading it as
// `GetLevel` reads it, at three flora counts.
#include "BenchSupport.h"

#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/STB.h>

#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>

using namespace Morvane;
namespace fs = std::filesystem;

namespace {

/// The level that the write benchmark changes: 1,000 flora (64,174 bytes).
constexpr std::size_t EditedFlora = 1000;
/// The other levels, whose flora make the archive's size.
constexpr std::size_t OtherLevels = 15;

/// An archive of 16 levels: "Level_1" of EditedFlora flora, the others of `floraPerLevel`.
struct LevelArchive {
    Fixtures::TempDir dir;
    fs::path path = dir / "levels.stb";

    explicit LevelArchive(std::size_t floraPerLevel) {
        Fixtures::StaticMap map = Fixtures::SampleStaticMap(OtherLevels + 1, floraPerLevel);
        map.Levels[0].Block.Flora = Fixtures::SampleStaticMap(1, EditedFlora).Levels[0].Block.Flora;
        Fixtures::WriteArchive(path, Fixtures::StaticMapArchive(map));
    }
};

// One level's flora changed: the archive opened for writing, the level read, one record
// moved, the level set and the archive updated in place (the table entry with the level's
// block and the directory appended and flushed, the header rewritten and flushed).
void BM_UpdateOneLevel(benchmark::State& state) {
    LevelArchive& archive =
        Bench::FixtureOf<LevelArchive>(static_cast<std::size_t>(state.range(0)));
    const auto length = fs::file_size(archive.path);
    for (auto _ : state) {
        STB::STBWriter writer(archive.path);
        auto level = writer.GetLevel("Level_1");
        level->MoveFlora(0, level->FloraCount() - 1);
        writer.SetLevel("Level_1", *level);
        writer.Update();
    }
    state.counters["archive_MB"] = static_cast<double>(length) / 1e6;
    state.counters["written_KB"] = static_cast<double>(fs::file_size(archive.path) - length) / 1e3 /
                                   static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateOneLevel)
    ->ArgName("flora_per_other_level")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

/// An archive of one level of `flora` flora.
struct OneLevel {
    Fixtures::TempDir dir;
    fs::path path = dir / "level.stb";

    explicit OneLevel(std::size_t flora) {
        Fixtures::WriteArchive(path,
                               Fixtures::StaticMapArchive(Fixtures::SampleStaticMap(1, flora)));
    }
};

OneLevel& LevelOf(const benchmark::State& state) {
    return Bench::FixtureOf<OneLevel>(static_cast<std::size_t>(state.range(0)));
}

/// Drops what is written to it: the reader's diagnostic lines are made, not shown.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The load of a level: STBFile::GetLevel with its diagnostic lines and each record's dump
// (standard output dropped), as `morvane level` reads it.
void BM_LoadLevel(benchmark::State& state) {
    const OneLevel& level = LevelOf(state);
    NullBuffer null;
    std::streambuf* const previous = std::cout.rdbuf(&null);
    for (auto _ : state) {
        STB::STBFile file;
        file.Open(level.path);
        benchmark::DoNotOptimize(file.GetLevel("Level_1"));
    }
    std::cout.rdbuf(previous);
    state.counters["per_flora"] = Bench::PerUnit(static_cast<double>(state.range(0)));
}

// The same level read by STBWriter::GetLevel, which writes no lines.
void BM_LoadLevelQuietly(benchmark::State& state) {
    const OneLevel& level = LevelOf(state);
    for (auto _ : state) {
        const STB::STBWriter writer(level.path);
        benchmark::DoNotOptimize(writer.GetLevel("Level_1"));
    }
    state.counters["per_flora"] = Bench::PerUnit(static_cast<double>(state.range(0)));
}

// The level exported as JSON text and that text imported back into the writer (a document
// that changes nothing: every record read, converted and compared), no file written.
void BM_ExportAndImportLevel(benchmark::State& state) {
    const OneLevel& level = LevelOf(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        STB::STBWriter writer(level.path);
        const std::string text = LevelFile::Export(writer, {}, "level.stb");
        bytes = text.size();
        benchmark::DoNotOptimize(LevelFile::Import(writer, text, "level.json"));
    }
    state.counters["per_flora"] = Bench::PerUnit(static_cast<double>(state.range(0)));
    state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}

void FloraCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("flora")->Arg(10000)->Arg(100000)->Arg(300000)->Unit(
        benchmark::kMillisecond);
}
BENCHMARK(BM_LoadLevel)->Apply(FloraCounts);
BENCHMARK(BM_LoadLevelQuietly)->Apply(FloraCounts);
BENCHMARK(BM_ExportAndImportLevel)->Apply(FloraCounts);

} // namespace
