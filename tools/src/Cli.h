#pragma once

// The command-line parser, with paths made from arguments as UTF-8. Every file of the tool
// includes it through this header: the conversion below must be declared before the
// parser's own, which it then takes the place of.

#ifdef CLI11_VERSION
#error "CLI11 is included before Cli.h: its path options would not read UTF-8"
#endif

#include <filesystem>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// The path that UTF-8 text names. The plain std::string constructor reads the text in the
/// process's narrow encoding instead, which on Windows is not UTF-8 and loses what lies
/// beyond its code page.
inline std::filesystem::path Utf8Path(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

} // namespace Morvane::Tool

namespace CLI::detail {

/// An argument given for a path option, read as UTF-8.
inline bool lexical_cast(const std::string& input, std::filesystem::path& output) {
    output = Morvane::Tool::Utf8Path(input);
    return true;
}

} // namespace CLI::detail

#include <CLI/CLI.hpp>
