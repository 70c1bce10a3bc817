/*
 * Matches names against patterns with '*', '?' and bracket sets. Decode first turns both texts
 * into code points with one kind of slash, so '?' takes a character rather than a byte, and a
 * backslash is a separator, not an escape. GlobMatch walks the two in step and asks MatchSet about
 * each set; '*' also runs across slashes. SelectsMember adds that a folder's name picks what lies
 * under it.
 */
#include "Glob.h"

#include <Morvane/CLRCore/detail/AnsiText.h>

#include <string>

namespace Morvane::Tool {

namespace {

// UTF-8 to code points; a byte that starts no valid sequence stands for itself, so every
// text can be matched.
std::u32string Decode(std::string_view text, bool ignoreCase) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        std::size_t length = 1;
        if (byte >= 0xC0 && byte < 0xF8) {
            // The mask keeps the lead byte's value bits, and each further byte adds six. E2 82 AC
            // has two extra bytes: 2, then 0x82, then 0x20AC.
            const std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            char32_t value = byte & (0x3F >> extra);
            bool valid = true;
            for (std::size_t k = 1; valid && k <= extra; ++k) {
                // A cut or broken sequence leaves c and length alone, so only the lead byte is
                // consumed and decoding resumes at the next one.
                if (i + k >= text.size() ||
                    (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            if (valid) {
                c = value;
                length = extra + 1;
            }
        }
        if (c == U'\\')
            c = U'/';
        out += ignoreCase ? CLRCore::detail::LowerChar(c) : c;
        i += length;
    }
    return out;
}

// Matches one bracket set at pattern[p] (which is '['); on success sets `next` past ']'.
bool MatchSet(const std::u32string& pattern, std::size_t p, char32_t c, std::size_t& next,
              bool& matched) {
    // The return value says whether the set is closed, `matched` whether c is in it. Without a
    // closing bracket neither output is set, and the caller takes '[' literally.
    std::size_t i = p + 1;
    const bool negate = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
    if (negate)
        ++i;
    bool found = false;
    bool first = true;
    for (; i < pattern.size(); ++i) {
        // A ']' in first place is a member: "[]a]" matches ']' or 'a'.
        if (pattern[i] == U']' && !first) {
            next = i + 1;
            matched = found != negate;
            return true;
        }
        first = false;
        // A '-' just before the closing bracket is no range, so "[a-]" matches 'a' or '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            if (pattern[i] <= c && c <= pattern[i + 2])
                found = true;
            i += 2;
        } else if (pattern[i] == c) {
            found = true;
        }
    }
    return false; // no closing bracket
}

} // namespace

bool GlobMatch(std::string_view patternText, std::string_view nameText, bool ignoreCase) {
    const std::u32string pattern = Decode(patternText, ignoreCase);
    const std::u32string name = Decode(nameText, ignoreCase);
    // Iterative matching with one backtrack point for the last '*': linear in practice,
    // and never exponential.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::u32string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            if (pattern[p] == U'*') {
                // The star takes nothing at first; its place and the name's are kept for a retry.
                starP = p++;
                starN = n;
                continue;
            }
            if (pattern[p] == U'?') {
                ++p;
                ++n;
                continue;
            }
            if (pattern[p] == U'[') {
                std::size_t next = 0;
                bool matched = false;
                if (MatchSet(pattern, p, name[n], next, matched)) {
                    if (matched) {
                        p = next;
                        ++n;
                        continue;
                    }
                } else if (name[n] == U'[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (pattern[p] == name[n]) {
                ++p;
                ++n;
                continue;
            }
        }
        // On a mismatch the last star takes one more character and matching resumes behind it.
        // "*ab" on "aab" fails at the second 'a', restarts there with starN 1 and succeeds.
        if (starP == std::u32string::npos)
            return false;
        p = starP + 1;
        n = ++starN;
    }
    // With the name used up, only stars can still match, as they accept nothing.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

bool SelectsMember(std::string_view pattern, std::string_view name) {
    if (GlobMatch(pattern, name, true))
        return true;
    while (!pattern.empty() && (pattern.back() == '/' || pattern.back() == '\\'))
        pattern.remove_suffix(1);
    return !pattern.empty() && GlobMatch(std::string(pattern) + "/*", name, true);
}

} // namespace Morvane::Tool
