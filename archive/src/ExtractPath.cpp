#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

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

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Whether `part`, up to its first dot and without the spaces before it, is a name that
/// Windows takes for a device in every folder: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool IsDeviceName(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

/// Why Windows would read the path component `part` as something else than a file or
/// folder of that name, or nullptr. The same names are refused everywhere, so that an
/// archive extracts alike on every system.
const char* WindowsMisreading(std::string_view part) {
    if (part.find(':') != std::string_view::npos)
        return "holds a ':', which names an alternate data stream on Windows";
    if (part.back() == '.' || part.back() == ' ')
        return "ends a component with a dot or a space, which Windows drops";
    if (IsDeviceName(part))
        return "is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
    return nullptr;
}
} // namespace

std::string EscapeControls(std::string_view text) {
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = CLRCore::detail::DecodeUtf8(text, i);
        // C0 and C1 controls both start terminal commands (ESC, CSI); invalid UTF-8 would
        // print as something else than it holds.
        const bool shown =
            c != CLRCore::detail::InvalidUtf8 && c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0);
        if (shown) {
            escaped.append(text.substr(start, i - start));
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            for (std::size_t k = start; k < i; ++k) {
                const auto byte = static_cast<unsigned char>(text[k]);
                escaped += "\\x";
                escaped += Digits[byte >> 4];
                escaped += Digits[byte & 0xF];
            }
        }
    }
    return escaped;
}

namespace {
/// `name` with '\' as '/': both separate folders.
std::string WithSlashes(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return normal;
}

/// The components of the file that `normal` (a name with '/' only) names, "." steps dropped
/// and ".." steps resolved, into `parts` (views into `normal`); returns why extraction
/// refuses the name, or nullptr. Writers and extraction both take names apart here, so that
/// an archive holds no name that it cannot extract.
const char* Split(std::string_view normal, std::vector<std::string_view>& parts) {
    parts.clear();
    if (normal.empty())
        return "is empty";
    // A newline or an escape sequence in a file name misleads every listing that shows it.
    if (std::any_of(normal.begin(), normal.end(), IsControl))
        return "holds a control character";
    if (normal.front() == '/')
        return "is absolute";
    if (normal.size() >= 2 && IsAsciiLetter(normal[0]) && normal[1] == ':')
        return "has a drive letter";

    // Compare components, never string prefixes: "a/../../b" climbs out, "a/../b" stays.
    std::string_view rest = normal;
    std::string_view last;
    while (true) {
        const std::size_t slash = rest.find('/');
        last = rest.substr(0, slash);
        if (last == "..") {
            if (parts.empty())
                return "climbs out of the folder";
            parts.pop_back();
        } else if (!last.empty() && last != ".") {
            parts.push_back(last);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (parts.empty() || last.empty() || last == "." || last == "..")
        return "names a folder, not a file";
    for (const auto part : parts)
        if (const char* why = WindowsMisreading(part))
            return why;
    return nullptr;
}
} // namespace

const char* RefusedName(std::string_view name) {
    std::vector<std::string_view> parts;
    return Split(WithSlashes(name), parts);
}

std::string SameFileKey(std::string_view name) {
    const std::string normal = WithSlashes(name);
    std::vector<std::string_view> parts;
    if (Split(normal, parts) != nullptr)
        return CLRCore::detail::Lower(normal);
    std::string joined;
    for (const auto part : parts) {
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return CLRCore::detail::Lower(joined);
}

std::filesystem::path SafeRelativePath(const std::string& name,
                                       const std::filesystem::path& folder) {
    const std::string normal = WithSlashes(name);
    std::vector<std::string_view> parts;
    if (const char* why = Split(normal, parts))
        Refuse(name, folder, why);
    // The name is UTF-8 text, whatever the system's narrow encoding of paths; the path is
    // made once, from the parts joined as the system separates them.
    std::u8string joined;
    joined.reserve(normal.size());
    for (const auto part : parts) {
        if (!joined.empty())
            joined += static_cast<char8_t>(std::filesystem::path::preferred_separator);
        joined.append(reinterpret_cast<const char8_t*>(part.data()), part.size());
    }
    return std::filesystem::path(std::move(joined));
}

} // namespace Morvane::BBB::detail
