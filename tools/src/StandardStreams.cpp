/*
 * Lets commands take "-" in place of a path, and passes bytes through standard input and output
 * unchanged. The two read functions ask IsStandardStream which way to go, and the text one leaves
 * standard input to the byte one. Since a single read uses up standard input,
 * RequireOneStandardInput belongs before the first read.
 */
#include "StandardStreams.h"

#include <Morvane/Tool/TextFile.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace Morvane::Tool {

namespace fs = std::filesystem;

bool IsStandardStream(const fs::path& path) {
    return path == "-";
}

fs::path InputName(const fs::path& path) {
    return IsStandardStream(path) ? fs::path("standard input") : path;
}

std::vector<std::uint8_t> ReadWholeInput(const fs::path& path) {
    if (!IsStandardStream(path)) {
        const std::string text = ReadTextFile(path);
        return {text.begin(), text.end()};
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY); // the bytes as they come, line ends untouched
#endif
    std::vector<std::uint8_t> bytes;
    char block[64 * 1024];
    for (;;) {
        // fread returns less than a full block only at the end or on an error, and ferror tells
        // the two apart after the loop. Input of exactly 64 KiB takes a second read, which returns
        // 0.
        const std::size_t count = std::fread(block, 1, sizeof block, stdin);
        bytes.insert(bytes.end(), block, block + count);
        if (count < sizeof block)
            break;
    }
    if (std::ferror(stdin))
        throw fs::filesystem_error("cannot read", InputName(path),
                                   std::make_error_code(std::errc::io_error));
    return bytes;
}

std::string ReadWholeInputText(const fs::path& path) {
    if (!IsStandardStream(path))
        return ReadTextFile(path);
    const std::vector<std::uint8_t> bytes = ReadWholeInput(path);
    return {bytes.begin(), bytes.end()};
}

void WriteToStandardOutput(std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
    // Text still in the buffer must go out before the mode changes, or it would lose its line end
    // translation.
    std::cout.flush();
    _setmode(_fileno(stdout), _O_BINARY); // no line ends added to the data
#endif
    std::cout.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
}

void RequireOneStandardInput(const std::vector<fs::path>& paths) {
    if (std::count_if(paths.begin(), paths.end(), IsStandardStream) > 1)
        throw std::invalid_argument(
            "'-' (standard input) is given more than once; it can be read only once");
}

} // namespace Morvane::Tool
