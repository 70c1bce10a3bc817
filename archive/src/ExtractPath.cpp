#include "ExtractPath.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Morvane::BBB::internal {

namespace {
[[noreturn]] void Refuse(const std::string& name, const std::filesystem::path& folder,
                         const char* why) {
    throw std::invalid_argument("cannot extract entry \"" + name + "\" under " + folder.string() +
                                ": the name " + why);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

std::filesystem::path SafeRelativePath(const std::string& name,
                                       const std::filesystem::path& folder) {
    std::string normal = name;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    if (normal.empty())
        Refuse(name, folder, "is empty");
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

} // namespace Morvane::BBB::internal
