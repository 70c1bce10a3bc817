// Compression layer throughput on blocks of record-like data of 4 to 64 KiB.
#include <Morvane/Data/ZLib.h>

#include <benchmark/benchmark.h>

#if MORVANE_BENCH_ZLIB
#include <zlib.h>
#endif

#include <random>
#include <string>
#include <vector>

using Morvane::Data::ZLib;

namespace {
/// Block sizes of the definitions file run from a few KiB to 64 KiB: 4, 16 and 64 KiB show
/// whether the cost per byte stays flat.
void BlockSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(4096)->Arg(16384)->Arg(65536);
}

// The fixed seed makes the bytes depend on `size` alone, so each benchmark and its zlib
// counterpart work on identical input, and results from separate runs can be compared. Changing
// the seed, the word list or the order of the two draws per round changes the data and so the
// measured ratios and speeds.
std::vector<std::uint8_t> RecordBlock(std::size_t size) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes;
    const std::string words[] = {"OBJECT_", "HEALTH", "\x01\x00\x00\x00", "DAMAGE_", "SWORD"};
    while (bytes.size() < size) {
        const std::string& w = words[random() % 5];
        bytes.insert(bytes.end(), w.begin(), w.end());
        // A tail byte of 0 to 15 after each word varies what follows it, so the block is
        // repetitive but not one exact pattern over and over.
        bytes.push_back(static_cast<std::uint8_t>(random() % 16));
    }
    // The last round may overshoot: at 4095 of 4096 bytes, "OBJECT_" and its tail byte bring the
    // length to 4103, and the cut restores 4096.
    bytes.resize(size);
    return bytes;
}

std::int32_t BlockSize(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

void CountBytes(benchmark::State& state) {
    // Call it after the timing loop, when the iteration count is final: 1,000 rounds of 4096 bytes
    // count as 4,096,000 bytes. Rates refer to the uncompressed size, for decompression too.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// A block and its level-1 compressed form.
struct Packed {
    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> packed;
};

Packed PackedBlock(std::int32_t size) {
    Packed result{RecordBlock(static_cast<std::size_t>(size)), {}};
    // Room for the worst case has to exist before compressing, as the final length is known only
    // from the return value.
    result.packed.resize(static_cast<std::size_t>(ZLib::CompressBound(size)));
    const int packedSize =
        ZLib::Compress(result.packed.data(), static_cast<std::int32_t>(result.packed.size()),
                       result.block.data(), size, 1);
    // Trimmed to the real length because the decompression benchmarks pass `packed.size()` as
    // their input length.
    result.packed.resize(static_cast<std::size_t>(packedSize));
    return result;
}

void BM_Compress(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    const auto block = RecordBlock(static_cast<std::size_t>(size));
    // Allocated once, outside the loop, so that the timing covers compression alone.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ZLib::CompressBound(size)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::Compress(out.data(), static_cast<std::int32_t>(out.size()),
                                                block.data(), size, 1));
    CountBytes(state);
}

void BM_Uncompress(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    const Packed input = PackedBlock(size);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::Uncompress(out.data(), size, input.packed.data(),
                                                  static_cast<std::int32_t>(input.packed.size())));
    CountBytes(state);
}

void BM_CRC32(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    const auto block = RecordBlock(static_cast<std::size_t>(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::CRC32(0xFFFFFFFF, block.data(), size));
    CountBytes(state);
}
#if MORVANE_BENCH_ZLIB
// The same work done by zlib itself, for comparison.
void BM_ZlibCompress(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    const auto block = RecordBlock(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(size)));
    for (auto _ : state) {
        // zlib reads this as the capacity and overwrites it with the compressed length, so it is
        // set anew each round; otherwise the next round would be offered only that shorter length.
        uLongf outSize = out.size();
        benchmark::DoNotOptimize(
            compress2(out.data(), &outSize, block.data(), static_cast<uLong>(size), 1));
    }
    CountBytes(state);
}

void BM_ZlibUncompress(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    // Packed by Morvane's compressor, as in BM_Uncompress, so both decompressors read the same
    // stream.
    const Packed input = PackedBlock(size);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (auto _ : state) {
        uLongf outSize = out.size();
        benchmark::DoNotOptimize(
            uncompress(out.data(), &outSize, input.packed.data(), input.packed.size()));
    }
    CountBytes(state);
}

void BM_ZlibCRC32(benchmark::State& state) {
    const std::int32_t size = BlockSize(state);
    const auto block = RecordBlock(static_cast<std::size_t>(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0xFFFFFFFF, block.data(), static_cast<uInt>(size)));
    CountBytes(state);
}
BENCHMARK(BM_ZlibCompress)->Apply(BlockSizes);
BENCHMARK(BM_ZlibUncompress)->Apply(BlockSizes);
BENCHMARK(BM_ZlibCRC32)->Apply(BlockSizes);
#endif
} // namespace

BENCHMARK(BM_Compress)->Apply(BlockSizes);
BENCHMARK(BM_Uncompress)->Apply(BlockSizes);
BENCHMARK(BM_CRC32)->Apply(BlockSizes);
