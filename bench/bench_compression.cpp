// Compression layer throughput on 32 KiB blocks of record-like data.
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
std::vector<std::uint8_t> RecordBlock() {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes;
    const std::string words[] = {"OBJECT_", "HEALTH", "\x01\x00\x00\x00", "DAMAGE_", "SWORD"};
    while (bytes.size() < 32768) {
        const std::string& w = words[random() % 5];
        bytes.insert(bytes.end(), w.begin(), w.end());
        bytes.push_back(static_cast<std::uint8_t>(random() % 16));
    }
    bytes.resize(32768);
    return bytes;
}

void BM_Compress(benchmark::State& state) {
    const auto block = RecordBlock();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ZLib::CompressBound(32768)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::Compress(out.data(), static_cast<std::int32_t>(out.size()),
                                                block.data(), 32768, 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}

void BM_Uncompress(benchmark::State& state) {
    const auto block = RecordBlock();
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(ZLib::CompressBound(32768)));
    const int size = ZLib::Compress(packed.data(), static_cast<std::int32_t>(packed.size()),
                                    block.data(), 32768, 1);
    std::vector<std::uint8_t> out(65536);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::Uncompress(out.data(), 65536, packed.data(), size));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}

void BM_CRC32(benchmark::State& state) {
    const auto block = RecordBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZLib::CRC32(0xFFFFFFFF, block.data(), 32768));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}
#if MORVANE_BENCH_ZLIB
// The same work done by zlib itself, for comparison.
void BM_ZlibCompress(benchmark::State& state) {
    const auto block = RecordBlock();
    std::vector<std::uint8_t> out(compressBound(32768));
    for (auto _ : state) {
        uLongf size = out.size();
        benchmark::DoNotOptimize(compress2(out.data(), &size, block.data(), 32768, 1));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}

void BM_ZlibUncompress(benchmark::State& state) {
    const auto block = RecordBlock();
    std::vector<std::uint8_t> packed(compressBound(32768));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, block.data(), 32768, 1);
    std::vector<std::uint8_t> out(65536);
    for (auto _ : state) {
        uLongf size = out.size();
        benchmark::DoNotOptimize(uncompress(out.data(), &size, packed.data(), packedSize));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}

void BM_ZlibCRC32(benchmark::State& state) {
    const auto block = RecordBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0xFFFFFFFF, block.data(), 32768));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 32768);
}
BENCHMARK(BM_ZlibCompress);
BENCHMARK(BM_ZlibUncompress);
BENCHMARK(BM_ZlibCRC32);
#endif
} // namespace

BENCHMARK(BM_Compress);
BENCHMARK(BM_Uncompress);
BENCHMARK(BM_CRC32);
