// Definitions patches: the diff of two databases beside loading both, and ten patches of
// one change per 50 entries each (1,000 at 50,000 entries) applied together beside the
// save of the database, as medians of interleaved runs at 50,000 entries; both again at
// 5,000, 50,000 and 200,000 entries for their growth.
#include "BenchSupport.h"

#include <Morvane/BIN.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>
#include <Morvane/PatchFile/PatchFile.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace Morvane;
using Bench::PerUnit;

namespace {

constexpr std::size_t Entries = 50000;
constexpr std::size_t PatchCount = 10;

/// One change per this many entries in each patch.
constexpr std::size_t EntriesPerChange = 50;

struct Loaded {
    BIN::NamesBINFile names;
    std::unique_ptr<BIN::BINFile> defs;

    Loaded(const std::filesystem::path& namesPath, const std::filesystem::path& defsPath) {
        names.Load(namesPath);
        defs = std::make_unique<BIN::BINFile>(names);
        defs->Load(defsPath);
    }
};

/// What a mod does: of every 100 changes, 90 change 4 bytes of a record, 4 rename an entry,
/// 3 remove one (or, without `removals`, change its bytes too) and 3 add one at the end.
/// Patch `p` changes only entries whose position ends in the digit p, so that the ten
/// patches merge without a conflict.
void Edit(BIN::BINFile& defs, std::size_t p, std::size_t changes, bool removals) {
    std::vector<std::shared_ptr<BIN::BINEntry>> targets;
    for (std::size_t j = 0; j < changes; ++j) {
        const std::size_t index = p + PatchCount * j;
        if (index < static_cast<std::size_t>(defs.EntryCount()))
            targets.push_back(defs.Entries(static_cast<std::int32_t>(index)));
    }
    for (std::size_t j = 0; j < targets.size(); ++j) {
        auto& entry = *targets[j];
        const std::size_t kind = j % 100;
        if (kind < 90 || (kind >= 94 && kind < 97 && !removals)) {
            auto data = entry.Data();
            for (std::size_t k = 0; k < 4 && k < data.size(); ++k)
                data[(j + k) % data.size()] ^= 0x5A;
            entry.SetData(data);
        } else if (kind < 94) {
            entry.SetName(entry.Name() + "_MOD" + std::to_string(p));
        } else if (kind < 97) {
            defs.RemoveEntry(targets[j]);
        } else {
            defs.AddEntry("MOD" + std::to_string(p) + "_NEW_" + std::to_string(j), "MOD_ENTRY",
                          entry.Data());
        }
    }
}

/// A database, the same with the edits of all ten patches, and the ten patches' JSON.
struct PatchFiles {
    std::filesystem::path names, defs, changedNames, changedDefs;
    std::vector<std::string> patches;
    std::size_t changes = 0; ///< over all patches
};

class Workspace {
public:
    const PatchFiles& Get(std::size_t entries, bool removals = true) {
        auto& slot = m_Files[{entries, removals}];
        if (!slot)
            slot = Write(entries, removals);
        return *slot;
    }

private:
    std::unique_ptr<PatchFiles> Write(std::size_t entries, bool removals) {
        auto files = std::make_unique<PatchFiles>();
        const std::string size = std::to_string(entries) + (removals ? "" : "_kept");
        const auto database = Fixtures::BuildDatabase(Fixtures::SampleEntries(entries, 1), false);
        files->names =
            Fixtures::WriteNamesTable(m_Folder / ("names_" + size + ".bin"), database.Names);
        files->defs = Fixtures::WriteDefinitionsFile(m_Folder / ("defs_" + size + ".bin"),
                                                     database.Definitions);
        const std::size_t changes = entries / EntriesPerChange;
        Loaded all(files->names, files->defs);
        for (std::size_t p = 0; p < PatchCount; ++p) {
            Loaded base(files->names, files->defs);
            Loaded changed(files->names, files->defs);
            Edit(*changed.defs, p, changes, removals);
            files->patches.push_back(
                PatchFile::ToJson(BIN::Patch::Diff(*base.defs, *changed.defs)));
            Edit(*all.defs, p, changes, removals);
            files->changes += changes;
        }
        files->changedNames = m_Folder / ("changed_names_" + size + ".bin");
        files->changedDefs = m_Folder / ("changed_defs_" + size + ".bin");
        all.defs->Save(files->changedDefs, all.names);
        all.names.Save(files->changedNames);
        return files;
    }

    Bench::MemoryFolder m_Folder;
    std::map<std::pair<std::size_t, bool>, std::unique_ptr<PatchFiles>> m_Files;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

std::vector<BIN::Patch> Parse(const PatchFiles& files) {
    std::vector<BIN::Patch> patches;
    for (const auto& text : files.patches)
        patches.push_back(PatchFile::FromJson(text, "mod.json"));
    return patches;
}

// The diff of the base and the database with the edits of all ten patches (a fifth of its
// entries changed), against loading both pairs of files, in turns; "ratio" is the median
// diff over the median loads (goal: at most 2).
void BM_DiffAgainstLoads(benchmark::State& state) {
    const auto& files = Files().Get(Entries);
    std::vector<double> loads, diffs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Loaded base(files.names, files.defs);
        Loaded changed(files.changedNames, files.changedDefs);
        loads.push_back(Bench::SecondsSince(start));
        start = std::chrono::steady_clock::now();
        const auto patch = BIN::Patch::Diff(*base.defs, *changed.defs);
        diffs.push_back(Bench::SecondsSince(start));
        benchmark::DoNotOptimize(patch.Items.data());
    }
    state.counters["loads_ms"] = Bench::Median(loads) * 1e3;
    state.counters["diff_ms"] = Bench::Median(diffs) * 1e3;
    state.counters["ratio"] = Bench::Median(diffs) / Bench::Median(loads);
}
BENCHMARK(BM_DiffAgainstLoads)->Iterations(21)->Unit(benchmark::kMillisecond);

// The ten patches applied together to a fresh load, then the save of the result to a folder
// in memory, in turns; "apply_ratio" is the median apply over the median save, and
// "parse_apply_ratio" counts reading the patches' JSON too (goal: at most 1.2, or with the
// save 1.2 times the save).
void BM_ApplyAgainstSave(benchmark::State& state) {
    const auto& files = Files().Get(Entries);
    Bench::MemoryFolder out;
    std::vector<double> parses, applies, saves;
    for (auto _ : state) {
        Loaded database(files.names, files.defs);
        auto start = std::chrono::steady_clock::now();
        const auto patches = Parse(files);
        parses.push_back(Bench::SecondsSince(start));
        start = std::chrono::steady_clock::now();
        const auto result = BIN::ApplyPatches(*database.defs, patches);
        applies.push_back(Bench::SecondsSince(start));
        if (!result.Applied)
            state.SkipWithError("the patches did not apply");
        start = std::chrono::steady_clock::now();
        database.defs->Save(out / "saved.bin", database.names);
        saves.push_back(Bench::SecondsSince(start));
    }
    const double save = Bench::Median(saves);
    state.counters["parse_ms"] = Bench::Median(parses) * 1e3;
    state.counters["apply_ms"] = Bench::Median(applies) * 1e3;
    state.counters["save_ms"] = save * 1e3;
    state.counters["apply_ratio"] = Bench::Median(applies) / save;
    state.counters["parse_apply_ratio"] = (Bench::Median(parses) + Bench::Median(applies)) / save;
}
BENCHMARK(BM_ApplyAgainstSave)->Iterations(21)->Unit(benchmark::kMillisecond);

// Growth: time per entry of the diff and of a bare comparison of every entry's data with
// the changed database's entry at the same position (the memory that the diff reads at
// least), per change of the apply (the patches read beforehand), at 5,000, 50,000 and
// 200,000 entries; the apply also with patches that remove nothing (the rest unchanged).
void BM_DiffGrowth(benchmark::State& state) {
    const std::size_t entries = static_cast<std::size_t>(state.range(0));
    const auto& files = Files().Get(entries);
    Loaded base(files.names, files.defs);
    Loaded changed(files.changedNames, files.changedDefs);
    for (auto _ : state)
        benchmark::DoNotOptimize(BIN::Patch::Diff(*base.defs, *changed.defs).Items.data());
    state.counters["per_entry"] = PerUnit(static_cast<double>(entries));
}
BENCHMARK(BM_DiffGrowth)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_CompareGrowth(benchmark::State& state) {
    const std::size_t entries = static_cast<std::size_t>(state.range(0));
    const auto& files = Files().Get(entries);
    Loaded base(files.names, files.defs);
    Loaded changed(files.changedNames, files.changedDefs);
    const std::int32_t count = std::min(base.defs->EntryCount(), changed.defs->EntryCount());
    for (auto _ : state) {
        std::size_t same = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const auto a = base.defs->Entries(i);
            const auto b = changed.defs->Entries(i);
            same += a->Length() == b->Length() &&
                    std::memcmp(a->GetData(), b->GetData(), a->Length()) == 0;
        }
        benchmark::DoNotOptimize(same);
    }
    state.counters["per_entry"] = PerUnit(static_cast<double>(entries));
}
BENCHMARK(BM_CompareGrowth)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ApplyGrowth(benchmark::State& state) {
    const std::size_t entries = static_cast<std::size_t>(state.range(1));
    const auto& files = Files().Get(entries, state.range(0) != 0);
    const auto patches = Parse(files);
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<Loaded>(files.names, files.defs);
        state.ResumeTiming();
        benchmark::DoNotOptimize(BIN::ApplyPatches(*database->defs, patches).Applied);
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
    state.counters["per_change"] = PerUnit(static_cast<double>(files.changes));
}
BENCHMARK(BM_ApplyGrowth)
    ->ArgNames({"removals", "entries"})
    ->ArgsProduct({{1, 0}, {5000, 50000, 200000}})
    ->Unit(benchmark::kMillisecond);

} // namespace
