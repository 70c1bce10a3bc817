#pragma once

// Helpers shared by the fuzz targets: a folder of this process where inputs are written for
// the readers that take a path, and a way to keep the libraries' diagnostic lines quiet.

#include <Morvane/Fixtures/Files.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string_view>

namespace Morvane::Fuzz {

/// The folder of this fuzzing process, made on first use and removed at exit.
inline const std::filesystem::path& Folder() {
    static const Fixtures::TempDir folder;
    return folder.Path();
}

/// Writes the input to `name` in Folder(), replacing the previous input; returns the path.
inline std::filesystem::path WriteInput(std::string_view name, const std::uint8_t* data,
                                        std::size_t size) {
    return Fixtures::WriteFile(Folder() / name, std::span<const std::uint8_t>(data, size));
}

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
