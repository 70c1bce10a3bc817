// The world reader's index of level names against a plain std::unordered_map from the names to
// their first position, in the way a load uses it: maps are added in order, and references
// look names up between them. Time per reference at three model sizes.
#include "BenchSupport.h"

#include "LevelIndex.h"

#include <Morvane/WLD/Map.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Morvane::Bench::PerUnit;
using Morvane::WLD::Map;
using Maps = std::vector<std::unique_ptr<Map>>;

// The baseline: the first position of each name, indexed up to the closed maps on each look.
class PlainIndex {
public:
    explicit PlainIndex(const Maps& maps) : m_Maps(maps) {}

    Map* Find(std::string_view name, bool lastIsOpen) {
        const std::size_t closed = m_Maps.size() - (lastIsOpen && !m_Maps.empty() ? 1 : 0);
        for (; m_Indexed < closed; ++m_Indexed)
            if (const auto& levelName = m_Maps[m_Indexed]->LevelName())
                m_Positions.try_emplace(*levelName, m_Indexed);
        if (const auto found = m_Positions.find(name); found != m_Positions.end())
            return m_Maps[found->second].get();
        for (std::size_t i = closed; i < m_Maps.size(); ++i) // the open map
            if (m_Maps[i]->LevelName() == name)
                return m_Maps[i].get();
        return nullptr;
    }

private:
    const Maps& m_Maps;
    std::unordered_map<std::string_view, std::size_t> m_Positions;
    std::size_t m_Indexed = 0;
};

// Where the references of a region point.
enum class Shape {
    Near,       // a region after every ten maps, naming those ten and four around them
    FarBack,    // the same, but the four around are any map read before, at random
    AfterMaps,  // every map first, then regions naming four maps in a row and four around
    NotYetRead, // the references come before any map: every look misses
};

// A load's work on the index: `n` maps "Level_<k>" appended in turn, and the references
// looked up at the points where the regions of `shape` come.
struct Load {
    std::vector<std::string> names;                              // the maps' level names
    std::vector<std::pair<std::size_t, std::string>> references; // (maps read, name)
};

Load MakeLoad(Shape shape, long long n) {
    Load load;
    for (long long k = 0; k < n; ++k)
        load.names.push_back("Level_" + std::to_string(k));
    std::mt19937_64 random(42);
    const auto refer = [&](std::size_t read, long long map) {
        load.references.emplace_back(read, "Level_" + std::to_string(map));
    };
    for (long long m = 9; m < n; m += 10) {
        const auto read =
            static_cast<std::size_t>(shape == Shape::Near || shape == Shape::FarBack ? m + 1
                                     : shape == Shape::AfterMaps                     ? n
                                                                                     : 0);
        for (long long k = m - 9; k <= m; ++k)
            refer(read, k);
        for (long long k : {m - 11, m - 10, m + 1, m + 2})
            refer(read, shape == Shape::FarBack
                            ? static_cast<long long>(random() % static_cast<unsigned>(m + 1))
                            : k);
    }
    return load;
}

template <class Index> void LookUp(benchmark::State& state, Shape shape) {
    const Load load = MakeLoad(shape, state.range(0));
    Maps maps;
    for (const std::string& name : load.names) {
        maps.push_back(std::make_unique<Map>());
        maps.back()->SetLevelName(name);
    }
    Maps growing;
    growing.reserve(maps.size());
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        growing.clear();
        state.ResumeTiming();
        Index index(growing);
        for (const auto& [read, name] : load.references) {
            while (growing.size() < read) // the maps read before the region: a move each
                growing.push_back(std::move(maps[growing.size()]));
            found += index.Find(name, false) != nullptr;
        }
        state.PauseTiming();
        for (std::size_t i = 0; i < growing.size(); ++i)
            maps[i] = std::move(growing[i]);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(found);
    state.counters["per_reference"] = PerUnit(static_cast<double>(load.references.size()));
}

const bool registered = [] {
    const std::pair<const char*, Shape> shapes[] = {{"Near", Shape::Near},
                                                    {"FarBack", Shape::FarBack},
                                                    {"AfterMaps", Shape::AfterMaps},
                                                    {"NotYetRead", Shape::NotYetRead}};
    for (const auto& [name, shape] : shapes) {
        benchmark::RegisterBenchmark((std::string("BM_LevelIndex/") + name).c_str(),
                                     LookUp<Morvane::WLD::detail::LevelIndex>, shape)
            ->RangeMultiplier(16)
            ->Range(1 << 10, 1 << 18)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_UnorderedMap/") + name).c_str(),
                                     LookUp<PlainIndex>, shape)
            ->RangeMultiplier(16)
            ->Range(1 << 10, 1 << 18)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
