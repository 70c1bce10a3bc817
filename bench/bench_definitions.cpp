// Definitions database: loading and saving a definitions file of 50,000 entries over a
// names table of 100,000 names, each set beside the bare work of the compression layer on
// the same blocks; saving at two sizes, for its growth; loading a names table of 200,000
// names beside reading the file and walking its names.
#include <Morvane/BIN.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/Data/ZLib.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace Morvane;

namespace {

constexpr std::size_t Entries = 50000;
constexpr std::size_t ExtraNames = 50000;
constexpr std::size_t BigTableNames = 200000;

/// One database written to disk, with its blocks kept for the bare compression runs.
struct DatabaseFiles {
    std::filesystem::path names;
    std::filesystem::path defs;
    std::vector<std::vector<std::uint8_t>> blocks;     ///< assembled, uncompressed
    std::vector<std::vector<std::uint8_t>> compressed; ///< as in the file
};

/// The files, written once for the whole run.
class Workspace {
public:
    const DatabaseFiles& Database(std::size_t entries, bool xbox) {
        auto& slot = m_Databases[{entries, xbox}];
        if (!slot)
            slot = Write(entries, xbox);
        return *slot;
    }

    const std::filesystem::path& BigNames() {
        if (m_BigNames.empty()) {
            Fixtures::NamesTable table;
            for (const auto& entry : Fixtures::SampleEntries(BigTableNames, 11))
                table.Names.push_back({entry.Name, std::nullopt});
            m_BigNames = Fixtures::WriteNamesTable(m_Dir / "big-names.bin", table);
        }
        return m_BigNames;
    }

private:
    std::unique_ptr<DatabaseFiles> Write(std::size_t entries, bool xbox) {
        // The names table holds other names too, as the game's table holds the names of
        // every platform and of entries in other files.
        Fixtures::NamesTable names;
        for (const auto& entry : Fixtures::SampleEntries(entries * ExtraNames / Entries, 99))
            names.Names.push_back({"OTHER_" + entry.Name, std::nullopt});
        const auto database =
            Fixtures::BuildDatabase(Fixtures::SampleEntries(entries, 1), xbox, std::move(names));
        auto files = std::make_unique<DatabaseFiles>();
        const std::string stem = std::to_string(entries) + (xbox ? "-xbox" : "-pc");
        files->names =
            Fixtures::WriteNamesTable(m_Dir / ("names-" + stem + ".bin"), database.Names);
        files->defs =
            Fixtures::WriteDefinitionsFile(m_Dir / ("defs-" + stem + ".bin"), database.Definitions);
        for (const auto& block : database.Definitions.Blocks) {
            files->blocks.push_back(Fixtures::BlockBytes(block, xbox));
            files->compressed.push_back(database.Definitions.Compressor(files->blocks.back()));
        }
        return files;
    }

    Fixtures::TempDir m_Dir;
    std::map<std::pair<std::size_t, bool>, std::unique_ptr<DatabaseFiles>> m_Databases;
    std::filesystem::path m_BigNames;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

void SetBytes(benchmark::State& state, const DatabaseFiles& files) {
    std::size_t bytes = 0;
    for (const auto& block : files.blocks)
        bytes += block.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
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
        for (const auto& block : files.compressed)
            benchmark::DoNotOptimize(Data::ZLib::Uncompress(
                buffer.data(), 65536, block.data(), static_cast<std::int32_t>(block.size())));
    SetBytes(state, files);
}
BENCHMARK(BM_DecompressBlocks)->ArgName("xbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
        for (const auto& block : files.blocks)
            benchmark::DoNotOptimize(
                Data::ZLib::Compress(buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                     block.data(), static_cast<std::int32_t>(block.size()), 1));
    SetBytes(state, files);
}
BENCHMARK(BM_CompressBlocks)
    ->ArgName("entries")
    ->Arg(Entries / 10)
    ->Arg(Entries)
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

} // namespace
