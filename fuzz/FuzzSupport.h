#pragma once

// Helpers shared by the fuzz targets: a folder of this process in memory where the targets
// that need a path keep their files, and a way to keep the libraries' diagnostic lines quiet.

#include <Morvane/Fixtures/Files.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Morvane::Fuzz {

/// A fresh folder in a memory file system (/dev/shm), or under the temporary folder where
/// there is none, removed with everything in it. Files there never reach a disk, so that
/// writes and the flushes of saves cost what a copy in memory costs.
class MemoryFolder {
public:
    MemoryFolder() {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const bool inMemory = std::filesystem::is_directory(memory, error) &&
                              ::access(memory.c_str(), W_OK | X_OK) == 0;
        const auto base = inMemory ? memory : std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_Path.empty(); ++attempt) {
            auto candidate = base / ("morvane-fuzz-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error))
                m_Path = std::move(candidate);
        }
        if (m_Path.empty())
            throw std::runtime_error("no free folder name under " + base.string());
    }
    ~MemoryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

/// The folder of this fuzzing process, made on first use and removed at exit.
inline const std::filesystem::path& Folder() {
    static const MemoryFolder folder;
    return folder.Path();
}

/// Writes the input to `name` in Folder(), replacing the previous input; returns the path.
inline std::filesystem::path WriteInput(std::string_view name, const std::uint8_t* data,
                                        std::size_t size) {
    return Fixtures::WriteFile(Folder() / name, std::span<const std::uint8_t>(data, size));
}

/// The whole file at `path`, read with one call (the fixtures' reader goes a character at a
/// time, which a fuzzer that reads back every save would feel).
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    const auto size = std::filesystem::file_size(path);
    std::vector<std::uint8_t> bytes(size);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

/// A program of operations in the input, read from the front; past its end every read
/// gives 0.
class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Done() const { return m_At >= m_Size; }
    std::uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    std::uint32_t U32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t{Byte()} << (8 * i);
        return value;
    }
    /// The next `count` bytes, fewer at the end of the input.
    std::span<const std::uint8_t> Span(std::size_t count) {
        count = std::min(count, m_Size - std::min(m_At, m_Size));
        const std::span<const std::uint8_t> bytes(m_Data + m_At, count);
        m_At += count;
        return bytes;
    }
    std::vector<std::uint8_t> Take(std::size_t count) {
        const auto bytes = Span(count);
        return {bytes.begin(), bytes.end()};
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

/// Reports a broken promise of the library (a wrong result, not an exception) as a crash,
/// which libFuzzer records with the input.
[[noreturn]] inline void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

#define MORVANE_FUZZ_CHECK(condition)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::Morvane::Fuzz::Finding(#condition);                                                  \
    } while (false)

/// Sends std::cout to nowhere while it lives (the static level reader writes a dump of every
/// record, which would slow the fuzzer down to the speed of the terminal).
class QuietStdout {
public:
    QuietStdout() : m_Previous(std::cout.rdbuf(&m_Null)) {}
    ~QuietStdout() { std::cout.rdbuf(m_Previous); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    class NullBuffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    };
    NullBuffer m_Null;
    std::streambuf* m_Previous;
};

} // namespace Morvane::Fuzz
