// Definitions database: loading and saving a definitions file of 50,000 entries over a
// names table of 100,000 names, each set beside the bare work of the compression layer on
// the same blocks (also as medians of interleaved runs); loads and saves from 5,000 to
// 500,000 entries in three shapes, for their growth; the names table's load, AddEntry and
// a save that must add every name, at sizes 4 times apart; lookups by value of every entry.
#include "BenchSupport.h"

#include <Morvane/BIN.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/Data/ZLib.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

using namespace Morvane;
using Bench::PerUnit;

namespace {

constexpr std::size_t Entries = 50000;
constexpr std::size_t ExtraNames = 50000;
constexpr std::size_t BigTableNames = 200000;

/// How a database's records fill its blocks.
enum class Shape {
    Typical, ///< SampleEntries: 8 bytes to 4 KiB, some 70 entries a block (thousands of blocks)
    Dense,   ///< records of 8 to 16 bytes, 2048 entries a block (the most a block takes)
    OneBlock ///< dense records all in one block (4,000 entries)
};

/// One database written to disk, with its blocks kept for the bare compression runs.
struct DatabaseFiles {
    std::filesystem::path names;
    std::filesystem::path defs;
    /// A names table with the definitions only: a save over it adds every entry's name.
    std::filesystem::path definitionNames;
    std::vector<std::vector<std::uint8_t>> blocks;     ///< assembled, uncompressed
    std::vector<std::vector<std::uint8_t>> compressed; ///< as in the file
    std::size_t entries = 0;
    std::size_t blockBytes = 0;
};

std::vector<Fixtures::DatabaseEntry> DenseEntries(std::size_t count) {
    static const char* const definitions[] = {"MARKER", "SOUND_BANK", "TRIGGER", "LIGHT"};
    std::vector<Fixtures::DatabaseEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].Name = "DENSE_" + std::to_string(i);
        entries[i].Definition = definitions[i % 4];
        entries[i].Data.resize(8 + i % 9);
        for (std::size_t k = 0; k < entries[i].Data.size(); ++k)
            entries[i].Data[k] = static_cast<std::uint8_t>(i >> (k % 3 * 8));
    }
    return entries;
}

/// The files, written once for the whole run.
class Workspace {
public:
    const DatabaseFiles& Database(std::size_t entries, bool xbox, Shape shape = Shape::Typical) {
        auto& slot = m_Databases[{entries, xbox, shape}];
        if (!slot)
            slot = Write(entries, xbox, shape);
        return *slot;
    }

    const std::filesystem::path& BigNames() { return NamesOf(BigTableNames); }

    /// A names table of `count` names.
    const std::filesystem::path& NamesOf(std::size_t count) {
        auto& path = m_NameTables[count];
        if (path.empty()) {
            Fixtures::NamesTable table;
            for (const auto& entry : Fixtures::SampleEntries(count, 11))
                table.Names.push_back({entry.Name, std::nullopt});
            path = Fixtures::WriteNamesTable(
                m_Dir / ("big-names-" + std::to_string(count) + ".bin"), table);
        }
        return path;
    }

private:
    std::unique_ptr<DatabaseFiles> Write(std::size_t entries, bool xbox, Shape shape) {
        // The names table holds other names too, as the game's table holds the names of
        // every platform and of entries in other files.
        Fixtures::NamesTable names;
        for (const auto& entry : Fixtures::SampleEntries(entries * ExtraNames / Entries, 99))
            names.Names.push_back({"OTHER_" + entry.Name, std::nullopt});
        const auto sample =
            shape == Shape::Typical ? Fixtures::SampleEntries(entries, 1) : DenseEntries(entries);
        Fixtures::NamesTable definitionNames;
        std::set<std::string> definitions;
        for (const auto& entry : sample)
            if (definitions.insert(entry.Definition).second)
                definitionNames.Names.push_back({entry.Definition, std::nullopt});
        auto database = Fixtures::BuildDatabase(sample, xbox, std::move(names));
        auto& blocks = database.Definitions.Blocks;
        if (shape == Shape::OneBlock)
            for (std::size_t b = 1; b < blocks.size(); ++b)
                for (auto& record : blocks[b].Entries)
                    blocks[0].Entries.push_back(std::move(record));
        if (shape == Shape::OneBlock)
            blocks.resize(1);

        auto files = std::make_unique<DatabaseFiles>();
        const std::string stem = std::to_string(entries) + (xbox ? "-xbox-" : "-pc-") +
                                 std::to_string(static_cast<int>(shape));
        files->names =
            Fixtures::WriteNamesTable(m_Dir / ("names-" + stem + ".bin"), database.Names);
        files->defs =
            Fixtures::WriteDefinitionsFile(m_Dir / ("defs-" + stem + ".bin"), database.Definitions);
        files->definitionNames =
            Fixtures::WriteNamesTable(m_Dir / ("definitions-" + stem + ".bin"), definitionNames);
        for (const auto& block : blocks) {
            files->blocks.push_back(Fixtures::BlockBytes(block, xbox));
            files->compressed.push_back(database.Definitions.Compressor(files->blocks.back()));
            files->blockBytes += files->blocks.back().size();
            files->entries += block.Entries.size();
        }
        return files;
    }

    Fixtures::TempDir m_Dir;
    std::map<std::tuple<std::size_t, bool, Shape>, std::unique_ptr<DatabaseFiles>> m_Databases;
    std::map<std::size_t, std::filesystem::path> m_NameTables;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

void SetBytes(benchmark::State& state, const DatabaseFiles& files) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.blockBytes));
}

/// The counters of a growth table: time per entry and per MB of decompressed blocks.
void SetGrowthCounters(benchmark::State& state, const DatabaseFiles& files) {
    SetBytes(state, files);
    state.counters["per_entry"] = PerUnit(static_cast<double>(files.entries));
    state.counters["per_MB"] = PerUnit(static_cast<double>(files.blockBytes) / 1e6);
    state.counters["blocks"] = static_cast<double>(files.blocks.size());
}

double DecompressAll(const DatabaseFiles& files, std::vector<std::uint8_t>& buffer) {
    std::int64_t sum = 0;
    for (const auto& block : files.compressed)
        sum += Data::ZLib::Uncompress(buffer.data(), 65536, block.data(),
                                      static_cast<std::int32_t>(block.size()));
    return static_cast<double>(sum);
}

double CompressAll(const DatabaseFiles& files, std::vector<std::uint8_t>& buffer) {
    std::int64_t sum = 0;
    for (const auto& block : files.blocks)
        sum += Data::ZLib::Compress(buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                    block.data(), static_cast<std::int32_t>(block.size()), 1);
    return static_cast<double>(sum);
}

// --- Loading --------------------------------------------------------------------------

void BM_LoadDefinitions(benchmark::State& state) {
    const auto& files = Files().Database(Entries, state.range(0) != 0);
    BIN::NamesBINFile names;
    names.Load(files.names);
    for (auto _ : state) {
        auto defs = std::make_unique<BIN::BINFile>(names);
        defs->Load(files.defs);
        benchmark::DoNotOptimize(defs->EntryCount());
        state.PauseTiming(); // dropping the entries is not part of the load
        defs.reset();
        state.ResumeTiming();
    }
    SetBytes(state, files);
}
BENCHMARK(BM_LoadDefinitions)->ArgName("xbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecompressBlocks(benchmark::State& state) {
    const auto& files = Files().Database(Entries, state.range(0) != 0);
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecompressAll(files, buffer));
    SetBytes(state, files);
}
BENCHMARK(BM_DecompressBlocks)->ArgName("xbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The load and the bare decompression of its blocks taken in turns, so that both see the
// same state of a busy machine; "ratio" is the median load over the median decompression.
void BM_LoadAgainstDecompress(benchmark::State& state) {
    const auto& files = Files().Database(Entries, state.range(0) != 0);
    BIN::NamesBINFile names;
    names.Load(files.names);
    std::vector<std::uint8_t> buffer(65536);
    std::vector<double> loads, decompressions;
    for (auto _ : state) {
        auto defs = std::make_unique<BIN::BINFile>(names);
        auto start = std::chrono::steady_clock::now();
        defs->Load(files.defs);
        loads.push_back(Bench::SecondsSince(start));
        defs.reset();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecompressAll(files, buffer));
        decompressions.push_back(Bench::SecondsSince(start));
    }
    state.counters["load_ms"] = Bench::Median(loads) * 1e3;
    state.counters["decompress_ms"] = Bench::Median(decompressions) * 1e3;
    state.counters["ratio"] = Bench::Median(loads) / Bench::Median(decompressions);
}
BENCHMARK(BM_LoadAgainstDecompress)
    ->ArgName("xbox")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(61)
    ->Unit(benchmark::kMillisecond);

// Growth: 5,000, 50,000 and 500,000 entries of each shape, loaded from the file or from its
// bytes in memory (an archive's extracted file, say).
void LoadGrowth(benchmark::State& state, bool fromMemory) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(1)), false,
                                         static_cast<Shape>(state.range(0)));
    BIN::NamesBINFile names;
    names.Load(files.names);
    const auto bytes =
        fromMemory ? CLRCore::detail::ReadWholeFile(files.defs, CLRCore::FileStream::Access::Read)
                   : std::vector<std::uint8_t>();
    for (auto _ : state) {
        auto defs = std::make_unique<BIN::BINFile>(names);
        if (fromMemory)
            defs->Load(bytes, files.defs);
        else
            defs->Load(files.defs);
        benchmark::DoNotOptimize(defs->EntryCount());
        state.PauseTiming(); // dropping the entries is not part of the load
        defs.reset();
        state.ResumeTiming();
    }
    SetGrowthCounters(state, files);
}
void BM_LoadGrowth(benchmark::State& state) {
    LoadGrowth(state, false);
}
void BM_LoadFromMemoryGrowth(benchmark::State& state) {
    LoadGrowth(state, true);
}
BENCHMARK(BM_LoadGrowth)
    ->ArgNames({"shape", "entries"})
    ->ArgsProduct({{0, 1}, {5000, 50000, 500000}})
    ->Args({2, 4000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromMemoryGrowth)
    ->ArgNames({"shape", "entries"})
    ->ArgsProduct({{0, 1}, {5000, 50000, 500000}})
    ->Unit(benchmark::kMillisecond);

void BM_DecompressGrowth(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(1)), false,
                                         static_cast<Shape>(state.range(0)));
    std::vector<std::uint8_t> buffer(65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecompressAll(files, buffer));
    SetGrowthCounters(state, files);
}
BENCHMARK(BM_DecompressGrowth)
    ->ArgNames({"shape", "entries"})
    ->ArgsProduct({{0, 1}, {5000, 50000, 500000}})
    ->Args({2, 4000})
    ->Unit(benchmark::kMillisecond);

// --- Saving ---------------------------------------------------------------------------

void BM_SaveDefinitions(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(0)), false);
    BIN::NamesBINFile names;
    names.Load(files.names);
    BIN::BINFile defs(names);
    defs.Load(files.defs);
    Fixtures::TempDir out;
    for (auto _ : state)
        defs.Save(out / "saved.bin");
    SetBytes(state, files);
}
BENCHMARK(BM_SaveDefinitions)
    ->ArgName("entries")
    ->Arg(Entries / 10)
    ->Arg(Entries)
    ->Unit(benchmark::kMillisecond);

void BM_CompressBlocks(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(0)), false);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(Data::ZLib::CompressBound(32768)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CompressAll(files, buffer));
    SetBytes(state, files);
}
BENCHMARK(BM_CompressBlocks)
    ->ArgName("entries")
    ->Arg(Entries / 10)
    ->Arg(Entries)
    ->Unit(benchmark::kMillisecond);

// The save, to a folder in memory (its write a copy into the page cache, its flush free),
// and the bare compression of its blocks taken in turns; "ratio" as for the load.
void BM_SaveAgainstCompress(benchmark::State& state) {
    const auto& files = Files().Database(Entries, state.range(0) != 0);
    BIN::NamesBINFile names;
    names.Load(files.names);
    BIN::BINFile defs(names);
    defs.Load(files.defs);
    Bench::MemoryFolder out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(Data::ZLib::CompressBound(32768)));
    std::vector<double> saves, compressions;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        defs.Save(out / "saved.bin");
        saves.push_back(Bench::SecondsSince(start));
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CompressAll(files, buffer));
        compressions.push_back(Bench::SecondsSince(start));
    }
    state.counters["save_ms"] = Bench::Median(saves) * 1e3;
    state.counters["compress_ms"] = Bench::Median(compressions) * 1e3;
    state.counters["ratio"] = Bench::Median(saves) / Bench::Median(compressions);
}
BENCHMARK(BM_SaveAgainstCompress)
    ->ArgName("xbox")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(31)
    ->Unit(benchmark::kMillisecond);

// Growth of a save that adds no name, to a folder in memory. A first save outside the
// timing builds the names table's index by name, which later saves over the same table
// use again (BM_SaveAddingNames pays for it in every run).
void BM_SaveGrowth(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(1)), false,
                                         static_cast<Shape>(state.range(0)));
    BIN::NamesBINFile names;
    names.Load(files.names);
    BIN::BINFile defs(names);
    defs.Load(files.defs);
    Bench::MemoryFolder out;
    defs.Save(out / "saved.bin");
    for (auto _ : state)
        defs.Save(out / "saved.bin");
    SetGrowthCounters(state, files);
}
BENCHMARK(BM_SaveGrowth)
    ->ArgNames({"shape", "entries"})
    ->ArgsProduct({{0, 1}, {5000, 50000, 500000}})
    ->Args({2, 4000})
    ->Unit(benchmark::kMillisecond);

void BM_CompressGrowth(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(1)), false,
                                         static_cast<Shape>(state.range(0)));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(Data::ZLib::CompressBound(65536)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CompressAll(files, buffer));
    SetGrowthCounters(state, files);
}
BENCHMARK(BM_CompressGrowth)
    ->ArgNames({"shape", "entries"})
    ->ArgsProduct({{0, 1}, {5000, 50000, 500000}})
    ->Args({2, 4000})
    ->Unit(benchmark::kMillisecond);

// A save over a names table that holds only the definitions, so that it adds the name of
// every entry (10,000, 40,000 and 160,000 names), to a folder in memory.
void BM_SaveAddingNames(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(0)), false);
    BIN::NamesBINFile names;
    names.Load(files.names);
    BIN::BINFile defs(names);
    defs.Load(files.defs);
    Bench::MemoryFolder out;
    std::int64_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<BIN::NamesBINFile>();
        target->Load(files.definitionNames);
        const std::int32_t before = target->EntryCount();
        state.ResumeTiming();
        defs.Save(out / "saved.bin", *target);
        state.PauseTiming();
        added = target->EntryCount() - before;
        target.reset();
        state.ResumeTiming();
    }
    state.counters["names_added"] = static_cast<double>(added);
    state.counters["per_name"] = PerUnit(static_cast<double>(added));
}
BENCHMARK(BM_SaveAddingNames)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond);

// --- Names table ----------------------------------------------------------------------

void BM_LoadNamesTable(benchmark::State& state) {
    const auto& path = Files().BigNames();
    for (auto _ : state) {
        BIN::NamesBINFile names;
        names.Load(path);
        benchmark::DoNotOptimize(names.EntryCount());
    }
}
BENCHMARK(BM_LoadNamesTable)->Unit(benchmark::kMillisecond);

// Reads the file and visits every name once: its value and where its zero byte lies.
void BM_ReadAndWalkNames(benchmark::State& state) {
    const auto& path = Files().BigNames();
    for (auto _ : state) {
        const auto bytes =
            CLRCore::detail::ReadWholeFile(path, CLRCore::FileStream::Access::ReadWrite);
        std::int32_t count;
        std::memcpy(&count, bytes.data() + 8, 4);
        std::size_t at = 20;
        std::uint32_t sum = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t value;
            std::memcpy(&value, bytes.data() + at, 4);
            const auto* name = bytes.data() + at + 4;
            const auto* zero =
                static_cast<const std::uint8_t*>(std::memchr(name, 0, bytes.size() - at - 4));
            sum += value + static_cast<std::uint32_t>(zero - name);
            at = static_cast<std::size_t>(zero - bytes.data()) + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadAndWalkNames)->Unit(benchmark::kMillisecond);

// The same walk, copying each name into a string of its own, as any holder of the names does.
void BM_ReadAndCopyNames(benchmark::State& state) {
    const auto& path = Files().BigNames();
    for (auto _ : state) {
        const auto bytes =
            CLRCore::detail::ReadWholeFile(path, CLRCore::FileStream::Access::ReadWrite);
        std::int32_t count;
        std::memcpy(&count, bytes.data() + 8, 4);
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(count));
        std::size_t at = 20;
        for (std::int32_t i = 0; i < count; ++i) {
            const auto* name = reinterpret_cast<const char*>(bytes.data() + at + 4);
            names.emplace_back(name);
            at += 4 + names.back().size() + 1;
        }
        benchmark::DoNotOptimize(names.data());
    }
}
BENCHMARK(BM_ReadAndCopyNames)->Unit(benchmark::kMillisecond);

// Growth of the names table's load: 25,000, 100,000 and 400,000 names, from the file or
// from its bytes in memory.
void NamesLoadGrowth(benchmark::State& state, bool fromMemory) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = Files().NamesOf(count);
    const auto bytes = fromMemory
                           ? CLRCore::detail::ReadWholeFile(path, CLRCore::FileStream::Access::Read)
                           : std::vector<std::uint8_t>();
    for (auto _ : state) {
        BIN::NamesBINFile names;
        if (fromMemory)
            names.Load(bytes, path);
        else
            names.Load(path);
        benchmark::DoNotOptimize(names.EntryCount());
    }
    state.counters["per_name"] = PerUnit(static_cast<double>(count));
}
void BM_NamesLoadGrowth(benchmark::State& state) {
    NamesLoadGrowth(state, false);
}
void BM_NamesLoadFromMemoryGrowth(benchmark::State& state) {
    NamesLoadGrowth(state, true);
}
/// 25,000, 100,000 and 400,000 names, medians of 5.
void NameCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("names")
        ->Arg(25000)
        ->Arg(100000)
        ->Arg(400000)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_NamesLoadGrowth)->Apply(NameCounts);
BENCHMARK(BM_NamesLoadFromMemoryGrowth)->Apply(NameCounts);

// AddEntry of 20,000 to 320,000 new names to a table of 100,000 loaded names, looked up by
// name as a save does before it adds one.
void BM_NamesAddEntry(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& path = Files().NamesOf(100000);
    std::vector<std::string> added;
    added.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        added.push_back("ADDED_NAME_" + std::to_string(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto names = std::make_unique<BIN::NamesBINFile>();
        names->Load(path);
        state.ResumeTiming();
        for (const auto& name : added)
            if (!names->GetEntryByName(name))
                names->AddEntry(name);
        state.PauseTiming();
        names.reset();
        state.ResumeTiming();
    }
    state.counters["per_name"] = PerUnit(static_cast<double>(count));
}
BENCHMARK(BM_NamesAddEntry)
    ->ArgName("names")
    ->Arg(20000)
    ->Arg(80000)
    ->Arg(320000)
    ->Unit(benchmark::kMillisecond);

// --- Lookups by value -----------------------------------------------------------------

// GetEntryByEnum of every name of a table (Xbox tables find names by value), and of
// every entry of a definitions file: 5,000, 50,000 and 500,000 entries (a table of twice
// as many names), the index built before the timing.
void BM_NamesLookupEveryEnum(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(0)), false);
    BIN::NamesBINFile names;
    names.Load(files.names);
    std::vector<std::uint32_t> values;
    for (std::int32_t i = 0; i < names.EntryCount(); ++i)
        values.push_back(names.Entries(i)->Enum());
    names.GetEntryByEnum(0); // builds the index, once for all lookups
    for (auto _ : state)
        for (const std::uint32_t value : values)
            benchmark::DoNotOptimize(names.GetEntryByEnum(value));
    state.counters["per_lookup"] = PerUnit(static_cast<double>(values.size()));
}
BENCHMARK(BM_NamesLookupEveryEnum)
    ->ArgName("entries")
    ->Arg(5000)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond);

void BM_DefinitionsLookupEveryEnum(benchmark::State& state) {
    const auto& files = Files().Database(static_cast<std::size_t>(state.range(0)), false);
    BIN::NamesBINFile names;
    names.Load(files.names);
    BIN::BINFile defs(names);
    defs.Load(files.defs);
    std::vector<std::uint32_t> values;
    for (std::int32_t i = 0; i < defs.EntryCount(); ++i)
        values.push_back(defs.Entries(i)->NameEnum());
    defs.GetEntryByEnum(0); // builds the index, once for all lookups
    for (auto _ : state)
        for (const std::uint32_t value : values)
            benchmark::DoNotOptimize(defs.GetEntryByEnum(value));
    state.counters["per_lookup"] = PerUnit(static_cast<double>(values.size()));
}
BENCHMARK(BM_DefinitionsLookupEveryEnum)
    ->ArgName("entries")
    ->Arg(5000)
    ->Arg(50000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond);

} // namespace
