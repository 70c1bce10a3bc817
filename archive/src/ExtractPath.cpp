#include <Morvane/BBB/detail/ExtractPath.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Morvane::BBB::detail {

namespace {
[[noreturn]] void Refuse(const std::string& name, const std::filesystem::path& folder,
                         const char* why) {
    throw std::invalid_argument("cannot extract entry \"" + EscapeControls(name) + "\" under " +
                                EscapeControls(folder.string()) + ": the name " + why);
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

std::string EscapeControls(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (!IsControl(c)) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            constexpr char Digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            escaped += "\\x";
            escaped += Digits[byte >> 4];
            escaped += Digits[byte & 0xF];
        }
    }
    return escaped;
}

std::filesystem::path SafeRelativePath(const std::string& name,
                                       const std::filesystem::path& folder) {
    std::string normal = name;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.empty())
        Refuse(name, folder, "is empty");
    // A newline or an escape sequence in a file name misleads every listing that shows it.
    if (std::any_of(normal.begin(), normal.end(), IsControl))
        Refuse(name, folder, "holds a control character");
    if (normal.front() == '/')
        Refuse(name, folder, "is absolute");
    if (normal.size() >= 2 && IsAsciiLetter(normal[0]) && normal[1] == ':')
        Refuse(name, folder, "has a drive letter");

    // Compare components, never string prefixes: "a/../../b" climbs out, "a/../b" stays.
    std::vector<std::string_view> parts;
    std::string_view rest = normal;
    std::string_view last;
    while (true) {
        const std::size_t slash = rest.find('/');
        last = rest.substr(0, slash);
        if (last == "..") {
            if (parts.empty())
                Refuse(name, folder, "climbs out of the folder");
            parts.pop_back();
        } else if (!last.empty() && last != ".") {
            parts.push_back(last);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.empty() || last.empty() || last == "." || last == "..")
        Refuse(name, folder, "names a folder, not a file");

    std::filesystem::path relative;
    for (const auto part : parts)
        relative /= std::filesystem::path(std::string(part));
    return relative;
}

} // namespace Morvane::BBB::detail
