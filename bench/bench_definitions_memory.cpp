// Memory of a definitions load: the allocator's own count of the bytes in use, at its peak
// during Load and when Load returns, for 5,000, 50,000 and 500,000 entries. The program
// puts its own malloc in front of the C library's, so that every allocation of the
// libraries (operator new and malloc alike) is counted; the other benchmarks do not pay
// for the count.
#include <Morvane/BIN.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::size_t> g_InUse{0};
std::atomic<std::size_t> g_Peak{0};

void Took(void* pointer) {
    if (pointer == nullptr)
        return;
    const std::size_t now =
        g_InUse.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed) +
        malloc_usable_size(pointer);
    std::size_t peak = g_Peak.load(std::memory_order_relaxed);
    while (now > peak && !g_Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Gave(void* pointer) {
    if (pointer != nullptr)
        g_InUse.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    void* pointer = __libc_malloc(size);
    Took(pointer);
    return pointer;
}
void* calloc(std::size_t count, std::size_t size) {
    void* pointer = __libc_calloc(count, size);
    Took(pointer);
    return pointer;
}
void* realloc(void* pointer, std::size_t size) {
    const std::size_t before = pointer ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr)
        return nullptr; // the old block stays, counted as it was (or was freed at size 0)
    g_InUse.fetch_sub(before, std::memory_order_relaxed);
    Took(moved);
    return moved;
}
void free(void* pointer) {
    Gave(pointer);
    __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    Took(pointer);
    return pointer;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}
}

using namespace Morvane;

namespace {

struct DatabaseFiles {
    std::filesystem::path names;
    std::filesystem::path defs;
    std::size_t fileSize = 0;
    std::size_t recordBytes = 0; ///< the records alone, without the blocks' offset tables
    std::size_t entries = 0;
};

class Workspace {
public:
    const DatabaseFiles& Database(std::size_t entries, bool xbox) {
        auto& slot = m_Databases[{entries, xbox}];
        if (!slot) {
            const auto database =
                Fixtures::BuildDatabase(Fixtures::SampleEntries(entries, 1), xbox);
            slot = std::make_unique<DatabaseFiles>();
            const std::string stem = std::to_string(entries) + (xbox ? "-xbox" : "-pc");
            slot->names =
                Fixtures::WriteNamesTable(m_Dir / ("names-" + stem + ".bin"), database.Names);
            slot->defs = Fixtures::WriteDefinitionsFile(m_Dir / ("defs-" + stem + ".bin"),
                                                        database.Definitions);
            slot->fileSize = std::filesystem::file_size(slot->defs);
            for (const auto& block : database.Definitions.Blocks)
                slot->recordBytes +=
                    Fixtures::BlockBytes(block, xbox).size() - 2 * block.Entries.size();
            slot->entries = entries;
        }
        return *slot;
    }

private:
    Fixtures::TempDir m_Dir;
    std::map<std::pair<std::size_t, bool>, std::unique_ptr<DatabaseFiles>> m_Databases;
};

Workspace& Files() {
    static Workspace workspace;
    return workspace;
}

/// A process's resident size (`field` "VmRSS:") or its peak ("VmHWM:"), in bytes.
std::size_t Resident(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size())) * 1024;
    return 0;
}

/// The rise of the resident size over one load, at its peak and when Load returns, taken
/// in a child process whose heap gave its free pages back first: what holes the load
/// leaves in the heap are counted too, which the allocator's count does not see. Zero
/// where the system does not reset the peak.
std::pair<std::size_t, std::size_t> ResidentRise(BIN::NamesBINFile& names,
                                                 const std::filesystem::path& defs) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {0, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::size_t rise[2] = {0, 0};
        malloc_trim(0);
        BIN::BINFile file(names);
        const std::size_t base = Resident("VmRSS:");
        if (std::ofstream("/proc/self/clear_refs") << "5" << std::flush) {
            file.Load(defs);
            rise[0] = Resident("VmHWM:") - base;
            rise[1] = Resident("VmRSS:") - base;
        }
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], rise, sizeof rise);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::size_t rise[2] = {0, 0};
    if (child < 0 || ::read(pipeEnds[0], rise, sizeof rise) != sizeof rise)
        rise[0] = rise[1] = 0;
    ::close(pipeEnds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return {rise[0], rise[1]};
}

// Counters in MB, and the two ratios of the goals: the peak over the file's size plus its
// records (goal at most 1.4), and over the file's size plus what the loaded object holds
// once Load returns (at most 1.1: no transient waste), by the allocator's count; the first
// also by the resident size. "held_per_entry" is what the object holds per entry beside
// the records.
void BM_LoadMemory(benchmark::State& state) {
    const auto& files =
        Files().Database(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    BIN::NamesBINFile names;
    names.Load(files.names);
    std::size_t peak = 0, held = 0;
    for (auto _ : state) {
        auto defs = std::make_unique<BIN::BINFile>(names);
        const std::size_t base = g_InUse.load();
        g_Peak.store(base);
        defs->Load(files.defs);
        peak = std::max(peak, g_Peak.load() - base);
        held = std::max(held, g_InUse.load() - base);
        benchmark::DoNotOptimize(defs->EntryCount());
        defs.reset();
    }
    const double file = static_cast<double>(files.fileSize);
    const double records = static_cast<double>(files.recordBytes);
    state.counters["file_MB"] = file / 1e6;
    state.counters["records_MB"] = records / 1e6;
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_over_file_records"] = static_cast<double>(peak) / (file + records);
    state.counters["peak_over_file_held"] =
        static_cast<double>(peak) / (file + static_cast<double>(held));
    const auto [residentPeak, residentHeld] = ResidentRise(names, files.defs);
    state.counters["rss_peak_MB"] = static_cast<double>(residentPeak) / 1e6;
    state.counters["rss_held_MB"] = static_cast<double>(residentHeld) / 1e6;
    state.counters["rss_peak_over_file_records"] =
        static_cast<double>(residentPeak) / (file + records);
    state.counters["held_per_entry"] =
        (static_cast<double>(held) - records) / static_cast<double>(files.entries);
}
BENCHMARK(BM_LoadMemory)
    ->ArgNames({"entries", "xbox"})
    ->ArgsProduct({{5000, 50000, 500000}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
