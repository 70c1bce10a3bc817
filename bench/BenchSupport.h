// Helpers shared by the growth and margin benchmarks.
#pragma once

#include <Morvane/Fixtures/Files.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace Morvane::Bench {

/// Time per unit of work, as Google Benchmark shows it: `units` done in each iteration, so
/// the counter reads seconds per unit (its growth table compares it across sizes).
inline benchmark::Counter PerUnit(double units) {
    return benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/// The fixture of type T built for `size`, made on first use and kept for the other
/// benchmarks of that size (a fixture on disk is costly to write).
template <class T> T& FixtureOf(std::size_t size) {
    static std::map<std::size_t, std::unique_ptr<T>> fixtures;
    auto& fixture = fixtures[size];
    if (!fixture)
        fixture = std::make_unique<T>(size);
    return *fixture;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A fresh folder in memory (tmpfs), where a save's write is a copy into the page cache
/// and its flush costs nothing; the system's temporary folder where there is none.
class MemoryFolder {
public:
    MemoryFolder() {
        const std::filesystem::path shm = "/dev/shm";
        std::error_code error;
        if (std::filesystem::is_directory(shm, error)) {
            std::random_device random;
            for (int attempt = 0; attempt < 100 && m_Path.empty(); ++attempt) {
                auto candidate = shm / ("morvane-bench-" + std::to_string(random()));
                if (std::filesystem::create_directory(candidate, error))
                    m_Path = std::move(candidate);
            }
        }
        if (m_Path.empty()) {
            m_Fallback.emplace();
            m_Path = m_Fallback->Path();
        }
    }
    ~MemoryFolder() {
        if (!m_Fallback) {
            std::error_code error;
            std::filesystem::remove_all(m_Path, error);
        }
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
    std::optional<Fixtures::TempDir> m_Fallback;
};

} // namespace Morvane::Bench
