#include <Morvane/WLD/WLDFile.h>

#include "BlockKeys.h"
#include "BlockWriter.h"
#include "Inline.h"
#include "LevelIndex.h"
#include "OwnHooks.h"
#include "ValueForms.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/WriteLock.h>
#include <Morvane/Script/detail/LineCut.h>
#include <Morvane/Script/detail/LineReader.h>
#include <Morvane/Script/detail/Simd.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <utility>

namespace Morvane::WLD {

namespace {

std::string_view WithoutQuotes(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

namespace {

constexpr std::size_t kProblemLimit = 1000;

// The parts one after the other. Messages are built only by appending (libstdc++'s own
// functions), so that they add no call of the inline string constructors that the hooks
// use: more callers make the compiler stop inlining those in the hooks, which costs the load
// several percent.
std::string Text(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts)
        text.append(part);
    return text;
}

// `value` in decimal, for Text.
struct Number {
    explicit Number(std::int64_t value)
        : m_Size(static_cast<std::size_t>(
              std::to_chars(m_Digits, m_Digits + sizeof m_Digits, value).ptr - m_Digits)) {}
    operator std::string_view() const { return {m_Digits, m_Size}; }

private:
    char m_Digits[24];
    std::size_t m_Size;
};

// A name from the script as a problem shows it: in double quotes, at most 40 characters,
// control characters (C0, DEL and C1, which terminals may act on) as "?", so that the message
// stays one line that is safe to print whatever the file holds. The text is UTF-8 (the reader
// decoded it).
std::string Shown(std::string_view name) {
    constexpr std::size_t kMaxCharacters = 40;
    std::string shown;
    shown.push_back('"');
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if ((byte & 0xC0) == 0x80) { // a continuation byte of the character before
            shown.push_back(name[i]);
            continue;
        }
        if (++characters > kMaxCharacters) {
            shown.append("...");
            break;
        }
        const bool c1 =
            byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        shown.push_back(byte < 0x20 || byte == 0x7F || c1 ? '?' : name[i]);
        i += c1 ? 1 : 0;
    }
    shown.push_back('"');
    return shown;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// " (letter case counts: did you mean X?)" when `name` is one of `known` but for its case.
template <std::size_t N>
std::string CaseHint(std::string_view name, const std::array<std::string_view, N>& known) {
    for (const std::string_view candidate : known)
        if (EqualIgnoringAsciiCase(name, candidate))
            return Text({" (letter case counts: did you mean ", candidate, "?)"});
    return {};
}

// The keys of a table of rules, for CaseHint.
template <const auto& Rules> constexpr auto KeyNames() {
    std::array<std::string_view, Rules.size()> names{};
    for (std::size_t i = 0; i < Rules.size(); ++i)
        names[i] = Rules[i].key;
    return names;
}

// Whether `name` is one of `names`, for the problems' texts alone. Compared with memcmp: more
// callers of the string comparisons that the hooks inline make the compiler stop inlining
// them there.
bool Among(std::span<const std::string_view> names, std::string_view name) {
    for (const std::string_view candidate : names)
        if (candidate.size() == name.size() &&
            std::memcmp(candidate.data(), name.data(), name.size()) == 0)
            return true;
    return false;
}

constexpr std::array<std::string_view, 2> kHeaderKeyNames = {"MapUIDCount", "ThingManagerUIDCount"};
constexpr std::array<std::string_view, 3> kClosings = {"EndMap", "EndRegion", "END_INITIAL_QUESTS"};
constexpr std::array<std::string_view, 2> kOpenings = {"NewMap", "NewRegion"};

bool IsHeaderKey(std::string_view name) {
    return Among(kHeaderKeyNames, name);
}

bool IsClosing(std::string_view name) {
    return Among(kClosings, name);
}

// Whether one of the eight bytes of `word` may be a control character: below 0x20, 0x7F, or
// not ASCII (the lead byte of a C1 character). A filter: the bytes it flags are looked at one
// by one.
bool MayHoldControl(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const std::uint64_t below = (word - 0x20 * ones) & ~word;
    const std::uint64_t del = word ^ (0x7F * ones);
    return ((below | word | ((del - ones) & ~del)) & high) != 0;
}

constexpr std::size_t kNoControl = std::string_view::npos;

// The first control character that a problem names among the eight bytes of `text` from
// `from` on: C0 but the tab (white space that a value may hold), DEL, or C1 (UTF-8 C2 80 to
// C2 9F), which terminals act on; kNoControl when there is none.
std::size_t ControlAmongEight(std::string_view text, std::size_t from) {
    const std::size_t end = std::min(text.size(), from + 8);
    for (std::size_t i = from; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return i;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return i;
    }
    return kNoControl;
}

// The position of the first control character of `text` (as ControlAmongEight), or
// kNoControl. Every line of a load comes here: its bytes are looked at eight at a time (the
// last word overlapping the one before, so that every load is of a whole word in place), and
// one by one only in a word that may hold one; a line shorter than a word is looked at byte by
// byte without a branch.
std::size_t FirstControl(std::string_view text) {
    const std::size_t size = text.size();
    if (size < 8) {
        unsigned suspect = 0;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            suspect |= static_cast<unsigned>(byte < 0x20) | static_cast<unsigned>(byte >= 0x7F);
        }
        return suspect != 0 ? ControlAmongEight(text, 0) : kNoControl;
    }
    for (std::size_t i = 0; i < size; i += 8) {
        const std::size_t at = std::min(i, size - 8);
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (MayHoldControl(word)) [[unlikely]]
            if (const std::size_t found = ControlAmongEight(text, at); found != kNoControl)
                return found;
    }
    return kNoControl;
}

// "U+0000": the code point of the control character at the start of `text`.
std::string CodePoint(std::string_view text) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(text[0]);
    const unsigned code = byte == 0xC2 ? static_cast<unsigned char>(text[1]) : byte;
    return Text({"U+00", std::string_view(&kDigits[code >> 4], 1),
                 std::string_view(&kDigits[code & 0xF], 1)});
}

// "; it holds control character U+0000 (shown as ?)" when `name` holds one, else nothing.
std::string ControlNote(std::string_view name) {
    const std::size_t at = FirstControl(name);
    return at == kNoControl ? std::string()
                            : Text({"; it holds control character ", CodePoint(name.substr(at)),
                                    " (shown as ?)"});
}

// Whether `name` is `key`, compared as a constant (detail::IsKey): every line that opens or
// closes a block comes here.
template <std::size_t N> bool Is(std::string_view name, const char (&key)[N]) {
    return detail::IsKey<N - 1>(name, key);
}

// The slots of the header's keys.
constexpr std::size_t kMapUIDCountSlot = 0, kThingManagerUIDCountSlot = 1;

} // namespace

// Parser::LineNumber inline, for the checks of every key line.
MORVANE_WLD_INLINE std::int32_t WLDFile::CurrentLine() const {
    return m_Reader ? m_Reader->LineNumber() : 0;
}

/* What the load in progress has seen, for the problems it lists: the line that opened the open
 * block (0: an earlier load did); which keys that block has set is WLDFile::m_BlockKeys. Nothing
 * here changes what the reader does with a line. Every line is looked at once for its terminator
 * and for control characters (WLDFile::ParseLine); beyond that, a line's number is asked for
 * only when a block opens, a key is first set in a block (so that a repeat names the line it
 * replaces) or a problem is found, the line end is taken from the first line that opens or
 * closes a block or stands outside one, and what builds a problem's text stays out of the hooks.
 */
class WLDFile::LoadCheck {
public:
    LoadCheck(bool startsInBlock, const std::filesystem::path& name)
        : m_StartsInBlock(startsInBlock), m_Name(name) {}

    // `what` of a value error at the line being handled, with the script's name and the line.
    std::string Located(const WLDFile& world, std::string_view what) const {
        return Text({m_Name.string(), ", line ", Number(world.CurrentLine()), ": ", what});
    }

    // The line being handled opened a block (the state has changed already).
    void OpenBlock(WLDFile& world) {
        TakeLineEnd(world);
        m_BlockLine = world.CurrentLine();
        m_OpenedBlock = true;
    }
    // The line being handled closed the open block.
    void CloseBlock(WLDFile& world) { TakeLineEnd(world); }

    // A header key (in `slot`) was read.
    void HeaderKey(WLDFile& world, std::size_t slot, std::string_view key);
    // `key` was read again in the open block.
    // `key`, in `slot`, was read again in the open block.
    void RepeatedKey(WLDFile& world, std::size_t slot, std::string_view key);
    // The key in `slot` was read for the first time in the open block.
    MORVANE_WLD_INLINE void FirstKey(const WLDFile& world, std::size_t slot) {
        m_KeyLines[slot] = world.CurrentLine();
    }
    // The line being handled held text not valid in the script's encoding.
    void InvalidText(WLDFile& world);
    // `opening` (NewMap, NewRegion or START_INITIAL_QUESTS) inside the open block, which
    // keeps the lines that follow.
    void Nested(WLDFile& world, std::string_view opening);
    // A line of the header part that no rule takes: an argument (`isKey`) or a command.
    void Unknown(WLDFile& world, std::string_view name, bool isKey);
    // A line in the open block that the block does not take: an argument (`isKey`) or a
    // command.
    void Ignored(WLDFile& world, std::string_view name, bool isKey);
    // The line being handled, `line`, does not end with ';'.
    void MissingTerminator(WLDFile& world, std::string_view line);
    // The text value of `key` (a quest, when `key` is empty), `text`, holds a control
    // character at `at`.
    void ControlCharacter(WLDFile& world, std::string_view key, std::string_view text,
                          std::size_t at);
    // A `key` line named `name`, which no map read so far has as its level name.
    void Unresolved(WLDFile& world, std::string_view key, std::string_view name);
    // The whole script has been read.
    void End(WLDFile& world);

private:
    void TakeLineEnd(WLDFile& world) {
        if (!m_LineEndTaken) [[unlikely]]
            TakeLineEndOnce(world);
    }
    void TakeLineEndOnce(WLDFile& world);
    // Whether a problem found at `line` is still kept; once the list is full, adds the
    // entry that says so (once).
    static bool Keeps(WLDFile& world, std::int32_t line);
    static void Add(WLDFile& world, std::int32_t line, Problem::Kind kind, std::string what);
    // "the block of map 3", "the block of region 5" or "the quest block".
    static std::string Block(const WLDFile& world);
    // "map 3" or "region 5".
    static std::string Owner(const WLDFile& world);
    // The command that closes the open block.
    static std::string_view Closing(const WLDFile& world);
    // " opened at line 7", or " opened in an earlier load".
    std::string Opened() const;

    const bool m_StartsInBlock;
    const std::filesystem::path& m_Name; // the script's, for the load's span
    bool m_OpenedBlock = false;
    bool m_LineEndTaken = false;
    std::int32_t m_BlockLine = 0;
    std::array<std::int32_t, 2> m_HeaderKeyLines{}; // the line that last set each, or 0
    // The line that last set each key of the open block; 0 when an earlier load did.
    std::array<std::int32_t, detail::kMaxKeys> m_KeyLines{};
    // The unresolved references listed, which End tells apart: named by a later map, or by none.
    struct Reference {
        std::size_t problem; // its position in WLDFile::m_Problems
        std::string key, name;
    };
    std::vector<Reference> m_References;
};

void WLDFile::LoadCheck::TakeLineEndOnce(WLDFile& world) {
    m_LineEndTaken = true;
    if (const std::string_view end = world.FirstLineEnd(); !end.empty())
        world.SetLineEnd(end);
}

void WLDFile::LoadCheck::HeaderKey(WLDFile& world, std::size_t slot, std::string_view key) {
    TakeLineEnd(world);
    const std::int32_t line = world.CurrentLine();
    const std::int32_t earlier = std::exchange(m_HeaderKeyLines[slot], line);
    if (earlier != 0 && Keeps(world, line))
        Add(world, line, Problem::Kind::RepeatedKey,
            Text({key, " read again outside any block: this value replaces the one of line ",
                  Number(earlier), ", which a save drops"}));
}

void WLDFile::LoadCheck::InvalidText(WLDFile& world) {
    TakeLineEnd(world);
    const std::int32_t line = world.CurrentLine();
    if (Keeps(world, line))
        Add(world, line, Problem::Kind::InvalidText,
            Text({"text that is not valid in the file's encoding, read as U+FFFD"}));
}

void WLDFile::LoadCheck::RepeatedKey(WLDFile& world, std::size_t slot, std::string_view key) {
    const std::int32_t line = world.CurrentLine();
    const std::int32_t earlier = std::exchange(m_KeyLines[slot], line);
    if (Keeps(world, line))
        Add(world, line, Problem::Kind::RepeatedKey,
            Text({key, " read again in ", Block(world), Opened(), ": this value replaces the one ",
                  earlier == 0 ? Text({"of an earlier load"}) : Text({"of line ", Number(earlier)}),
                  ", which a save drops"}));
}

void WLDFile::LoadCheck::Nested(WLDFile& world, std::string_view opening) {
    TakeLineEnd(world);
    const std::int32_t line = world.CurrentLine();
    if (!Keeps(world, line))
        return;
    const std::string_view closing = Closing(world);
    const std::string what = Text(
        {opening, " inside ", Block(world), Opened(), ", which has no ", closing, " before it: "});
    if (world.m_ParserState == ParserState::Quests)
        Add(world, line, Problem::Kind::NestedBlock,
            Text({what, opening == "START_INITIAL_QUESTS" ? "read as a quest" : "ignored",
                  "; commands up to the next ", closing, " are read as quests"}));
    else
        Add(world, line, Problem::Kind::NestedBlock,
            Text({what, "ignored; ", world.m_ParserState == ParserState::Map ? "map" : "region",
                  " keys up to the next ", closing, " go to ", Owner(world)}));
}

void WLDFile::LoadCheck::Unknown(WLDFile& world, std::string_view name, bool isKey) {
    TakeLineEnd(world);
    const std::int32_t line = world.CurrentLine();
    if (!Keeps(world, line))
        return;
    static constexpr std::array<std::string_view, 4> kHeaderKeys = {
        "MapUIDCount", "ThingManagerUIDCount", "NewMap", "NewRegion"};
    static constexpr std::array<std::string_view, 1> kHeaderCommands = {"START_INITIAL_QUESTS"};
    std::string what;
    if (isKey &&
        (Among(std::array<std::string_view, 1>{"START_INITIAL_QUESTS"}, name) || IsClosing(name)))
        what = Text({name, " followed by a space outside any block: ignored, and it opens or "
                           "closes no block"});
    else if (isKey)
        what = Text({"unknown key ", Shown(name), " outside any block: ignored",
                     CaseHint(name, kHeaderKeys)});
    else if (Among(kHeaderKeys, name))
        what = Text({name, " without a value outside any block: ignored"});
    else if (name == "EndMap")
        what = Text({"EndMap outside a map block: ignored"});
    else if (name == "EndRegion")
        what = Text({"EndRegion outside a region block: ignored"});
    else if (name == "END_INITIAL_QUESTS")
        what = Text({"END_INITIAL_QUESTS outside the quest block: ignored"});
    else if (name.empty())
        what = Text({"an empty statement outside any block: ignored"});
    else
        what = Text({"unknown command ", Shown(name), " outside any block: ignored",
                     CaseHint(name, kHeaderCommands)});
    Add(world, line, Problem::Kind::UnknownLine, Text({what, ControlNote(name)}));
}

void WLDFile::LoadCheck::Ignored(WLDFile& world, std::string_view name, bool isKey) {
    const std::int32_t line = world.CurrentLine();
    if (!Keeps(world, line))
        return;
    const bool quests = world.m_ParserState == ParserState::Quests;
    const bool map = world.m_ParserState == ParserState::Map;
    const std::string where = Text({" in ", Block(world), Opened()});
    const std::string_view closing = Closing(world);
    static constexpr auto kMapKeyNames = KeyNames<detail::kMapKeys>();
    static constexpr auto kRegionKeyNames = KeyNames<detail::kRegionKeys>();
    const auto& ownKeys = map ? std::span<const std::string_view>(kMapKeyNames)
                              : std::span<const std::string_view>(kRegionKeyNames);
    const auto& otherKeys = map ? std::span<const std::string_view>(kRegionKeyNames)
                                : std::span<const std::string_view>(kMapKeyNames);
    const auto among = [&](std::span<const std::string_view> keys) {
        return !quests && Among(keys, name);
    };
    std::string what;
    if (isKey && Among(std::array<std::string_view, 1>{closing}, name))
        what = Text({name, " followed by a space", where,
                     ": ignored, and it does not close the "
                     "block (",
                     closing, "; does)"});
    else if (IsClosing(name))
        what = Text({name, isKey ? " with a value" : "", where,
                     ": ignored; this block closes with ", closing});
    else if (isKey && IsHeaderKey(name))
        what =
            Text({"header key ", name, where, ": ignored; header keys count only outside blocks"});
    else if (isKey && among(otherKeys))
        what = Text({map ? "region key " : "map key ", name, where, ": ignored"});
    else if (!isKey && (among(ownKeys) || IsHeaderKey(name) || Among(kOpenings, name)))
        what = Text({name, " without a value", where, ": ignored"});
    else if (quests)
        what = Text({Shown(name), " and a value", where,
                     ": ignored; a quest is one word, without a space"});
    else if (!isKey && name.empty())
        what = Text({"an empty statement", where, ": ignored"});
    else if (isKey)
        what = Text({"unknown key ", Shown(name), where, ": ignored",
                     map ? CaseHint(name, kMapKeyNames) : CaseHint(name, kRegionKeyNames)});
    else
        what = Text({"unknown command ", Shown(name), where, ": ignored",
                     CaseHint(name, std::array<std::string_view, 1>{closing})});
    Add(world, line, Problem::Kind::UnknownLine, Text({what, ControlNote(name)}));
}

void WLDFile::LoadCheck::MissingTerminator(WLDFile& world, std::string_view line) {
    const std::int32_t number = world.CurrentLine();
    if (!Keeps(world, number))
        return;
    // The last character, as the parser takes it: the last UTF-8 sequence.
    std::size_t last = line.size() - 1;
    while (last > 0 && line.size() - last < 4 &&
           (static_cast<unsigned char>(line[last]) & 0xC0) == 0x80)
        --last;
    Add(world, number, Problem::Kind::MissingTerminator,
        Text({"the statement ends with ", Shown(line.substr(last)),
              ", not \";\": the reader drops that character as the terminator"}));
}

void WLDFile::LoadCheck::ControlCharacter(WLDFile& world, std::string_view key,
                                          std::string_view text, std::size_t at) {
    const std::int32_t line = world.CurrentLine();
    if (!Keeps(world, line))
        return;
    const std::string where =
        key.empty() ? Text({"the command ", Shown(text)}) : Text({"the value of ", key});
    Add(world, line, Problem::Kind::ControlCharacter,
        Text({"control character ", CodePoint(text.substr(at)), " in ", where,
              " (shown as ?): no key, value or command may hold one"}));
}

void WLDFile::LoadCheck::Unresolved(WLDFile& world, std::string_view key, std::string_view name) {
    const std::int32_t line = world.CurrentLine();
    if (!Keeps(world, line))
        return;
    m_References.push_back(Reference{world.m_Problems.size(), std::string(key), std::string(name)});
    // Told apart at the end of the file, when every map has been read.
    Add(world, line, Problem::Kind::UnresolvedReference,
        Text({key, " ", Shown(name), " names no map read before it"}));
}

void WLDFile::LoadCheck::End(WLDFile& world) {
    for (const Reference& reference : m_References) {
        const Map* later = world.m_LevelIndex ? world.m_LevelIndex->Find(reference.name, false)
                                              : world.FindMap(reference.name);
        const std::string named = Text({reference.key, " ", Shown(reference.name)});
        world.m_Problems[reference.problem].m_What =
            later != nullptr
                ? Text({named, " names map ", Number(later->ID()),
                        ", whose block comes later: only maps read before a reference count, so "
                        "the entry refers to no map and a save leaves it out"})
                : Text({named, " names no map: no map has this level name, so the entry refers "
                               "to no map and a save leaves it out"});
    }
    if (world.m_ParserState != ParserState::Basic) {
        if (Keeps(world, m_BlockLine))
            Add(world, m_BlockLine, Problem::Kind::UnclosedBlock,
                Text({Block(world), Opened(), " has no ", Closing(world),
                      " before the end of the file"}));
    } else if (!m_OpenedBlock && !m_StartsInBlock && Keeps(world, 0)) {
        Add(world, 0, Problem::Kind::NoBlock,
            Text({"the file holds no block: no NewMap, NewRegion or START_INITIAL_QUESTS line"}));
    }
}

bool WLDFile::LoadCheck::Keeps(WLDFile& world, std::int32_t line) {
    const std::size_t count = world.m_Problems.size();
    if (count == kProblemLimit)
        Add(world, line, Problem::Kind::TooMany,
            Text({"more than ", Number(kProblemLimit), " problems: the rest are not listed"}));
    return count < kProblemLimit;
}

void WLDFile::LoadCheck::Add(WLDFile& world, std::int32_t line, Problem::Kind kind,
                             std::string what) {
    world.m_Problems.push_back(Problem{line, kind, std::move(what)});
}

std::string WLDFile::LoadCheck::Block(const WLDFile& world) {
    if (world.m_ParserState == ParserState::Quests)
        return Text({"the quest block"});
    return Text({"the block of ", Owner(world)});
}

std::string WLDFile::LoadCheck::Owner(const WLDFile& world) {
    if (world.m_ParserState == ParserState::Map)
        return world.m_Maps.empty() ? Text({"a map"})
                                    : Text({"map ", Number(world.m_Maps.back()->ID())});
    return world.m_Regions.empty() ? Text({"a region"})
                                   : Text({"region ", Number(world.m_Regions.back()->ID())});
}

std::string_view WLDFile::LoadCheck::Closing(const WLDFile& world) {
    switch (world.m_ParserState) {
    case ParserState::Quests:
        return "END_INITIAL_QUESTS";
    case ParserState::Map:
        return "EndMap";
    default:
        return "EndRegion";
    }
}

std::string WLDFile::LoadCheck::Opened() const {
    return m_BlockLine == 0 ? Text({" opened in an earlier load"})
                            : Text({" opened at line ", Number(m_BlockLine)});
}

WLDFile::WLDFile()
    : m_LoadedFile(std::make_unique<CLRCore::detail::LoadedFile>()),
      m_OwnTable(detail::TableOf(this)) {} // while constructed, this is a WLDFile

bool WLDFile::HooksAreOwn() const {
    return detail::SameHooks(detail::TableOf(this), m_OwnTable, &WLDFile::ParseLine,
                             &WLDFile::ParseArgument, &WLDFile::ParseCommand,
                             &WLDFile::InvalidText);
}
WLDFile::~WLDFile() {
    // The maps and regions are freed from the highest address down, the two lists merged (each
    // was made in file order, mostly at rising addresses), the reverse of the order they were
    // made in: the allocator merges their hundreds of thousands of small blocks back in less
    // time that way, and a next load in the process then runs faster too.
    const std::less<const void*> below;
    std::size_t maps = m_Maps.size(), regions = m_Regions.size();
    while (maps > 0 || regions > 0) {
        if (regions > 0 &&
            (maps == 0 || below(m_Maps[maps - 1].get(), m_Regions[regions - 1].get())))
            m_Regions[--regions].reset();
        else
            m_Maps[--maps].reset();
    }
}

namespace {

// Puts `value` in `slot` for the span of one load, and what was there back afterwards, also
// when the load ends with an exception.
template <class T> class ForThisLoad {
public:
    ForThisLoad(std::unique_ptr<T>& slot, std::unique_ptr<T> value)
        : m_Slot(slot), m_Previous(std::exchange(slot, std::move(value))) {}
    ~ForThisLoad() { m_Slot = std::move(m_Previous); }
    ForThisLoad(const ForThisLoad&) = delete;
    ForThisLoad& operator=(const ForThisLoad&) = delete;

private:
    std::unique_ptr<T>& m_Slot;
    std::unique_ptr<T> m_Previous;
};

} // namespace

void WLDFile::Load(const std::filesystem::path& fileName) {
    // Taken before the read: a change while it runs then counts as a change since the load.
    const auto identity = CLRCore::detail::IdentityOf(fileName);
    LoadScript(fileName, [&] {
        if (HooksAreOwn())
            ReadScript(Script::detail::LineReader::OpenFile(fileName));
        else
            Parser::Load(fileName);
    });
    if (identity)
        m_LoadedFile->Remember(fileName, *identity);
}

void WLDFile::Load(std::span<const std::uint8_t> text, const std::filesystem::path& name) {
    // No file on disk was read: the file that an earlier load read stays the one that a save
    // checks.
    LoadScript(name, [&] {
        if (HooksAreOwn())
            ReadScript(Script::detail::LineReader::OfText(text, name));
        else
            Parser::Load(text, name);
    });
}

void WLDFile::LoadScript(const std::filesystem::path& name, const std::function<void()>& read) {
    // The index lives for this load only: between loads callers may rename maps.
    const ForThisLoad<detail::LevelIndex> index(m_LevelIndex,
                                                std::make_unique<detail::LevelIndex>(m_Maps));
    m_Problems.clear();
    const ForThisLoad<LoadCheck> check(
        m_Check, std::make_unique<LoadCheck>(m_ParserState != ParserState::Basic, name));
    read();
    m_Check->End(*this);
}

const std::vector<Problem>& WLDFile::Problems() const {
    return m_Problems;
}

std::string_view WLDFile::LineEnd() const {
    return m_LineEnd;
}

void WLDFile::SetLineEnd(std::string_view lineEnd) {
    for (const std::string_view known : {"\r\n", "\n", "\r"}) {
        if (lineEnd == known) {
            m_LineEnd = known; // the literal, not the caller's text
            return;
        }
    }
    throw std::invalid_argument("world: a line end is \"\\r\\n\", \"\\n\" or \"\\r\"");
}

std::int32_t WLDFile::RegionCount() const {
    return static_cast<std::int32_t>(m_Regions.size());
}

Region& WLDFile::Regions(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Regions.size())
        throw std::out_of_range("region index " + std::to_string(index) + " is outside 0 to " +
                                std::to_string(static_cast<std::int64_t>(m_Regions.size()) - 1));
    return *m_Regions[static_cast<std::size_t>(index)];
}

Region* WLDFile::Regions(const std::optional<std::string>& name) {
    for (const auto& region : m_Regions)
        if (region && region->RegionName() == name)
            return region.get();
    return nullptr;
}

Map* WLDFile::FindMap(const std::optional<std::string>& levelName) {
    if (levelName && m_LevelIndex)
        return m_LevelIndex->Find(*levelName, m_ParserState == ParserState::Map);
    for (const auto& map : m_Maps)
        if (map && map->LevelName() == levelName)
            return map.get();
    return nullptr;
}

MORVANE_WLD_INLINE Map* WLDFile::FindMapDuringLoad(std::string_view levelName) {
    return m_LevelIndex ? m_LevelIndex->Find(levelName, m_ParserState == ParserState::Map)
                        : FindMap(std::string(levelName));
}

void WLDFile::ParseArgument(std::string_view argument, std::string_view value) {
    // A value error during a load names the script and the line.
    try {
        ParseUnquotedArgument(argument, WithoutQuotes(value));
    } catch (const std::invalid_argument& error) {
        if (!m_Check)
            throw;
        throw std::invalid_argument(m_Check->Located(*this, error.what()));
    } catch (const std::out_of_range& error) {
        if (!m_Check)
            throw;
        throw std::out_of_range(m_Check->Located(*this, error.what()));
    }
}

// Inline: every argument line comes here through ParseArgument.
MORVANE_WLD_INLINE void WLDFile::ParseUnquotedArgument(std::string_view argument,
                                                       std::string_view text) {
    switch (m_ParserState) {
    case ParserState::Basic:
        if (Is(argument, "MapUIDCount")) {
            m_MapUIDCount = detail::ParseInt32(argument, text);
            if (m_Check)
                m_Check->HeaderKey(*this, kMapUIDCountSlot, argument);
        } else if (Is(argument, "ThingManagerUIDCount")) {
            m_ThingManagerUIDCount = detail::ParseInt32(argument, text);
            if (m_Check)
                m_Check->HeaderKey(*this, kThingManagerUIDCountSlot, argument);
        } else if (Is(argument, "NewMap")) {
            std::unique_ptr<Map> map(new Map); // no zeroing before the member initialisers
            map->SetID(detail::ParseInt32(argument, text));
            m_Maps.push_back(std::move(map));
            m_ParserState = ParserState::Map;
            m_BlockKeys = 0;
            if (m_Check)
                m_Check->OpenBlock(*this);
        } else if (Is(argument, "NewRegion")) {
            std::unique_ptr<Region> region(new Region);
            region->SetID(detail::ParseInt32(argument, text));
            m_Regions.push_back(std::move(region));
            m_ParserState = ParserState::Region;
            m_BlockKeys = 0;
            if (m_Check)
                m_Check->OpenBlock(*this);
        } else if (m_Check) [[unlikely]] {
            m_Check->Unknown(*this, argument, true);
        }
        break;
    case ParserState::Map:
        MapKey(argument, text);
        break;
    case ParserState::Region:
        RegionKey(argument, text);
        break;
    case ParserState::Quests:
        if (m_Check) {
            if (Is(argument, "NewMap") || Is(argument, "NewRegion"))
                m_Check->Nested(*this, argument);
            else
                m_Check->Ignored(*this, argument, true);
        }
        break;
    }
}

// Inline, and so not exported: every key line calls it, which would otherwise go through the
// library's table of exported functions.
MORVANE_WLD_INLINE void WLDFile::NoteKey(std::size_t slot, std::string_view key) {
    const std::uint32_t bit = std::uint32_t{1} << slot;
    if (m_Check) {
        if ((m_BlockKeys & bit) != 0) [[unlikely]]
            m_Check->RepeatedKey(*this, slot, key);
        else
            m_Check->FirstKey(*this, slot);
    }
    m_BlockKeys |= bit;
}

MORVANE_WLD_INLINE void WLDFile::CheckText(std::string_view key, std::string_view text) {
    if (m_Check)
        if (const std::size_t at = FirstControl(text); at != kNoControl) [[unlikely]]
            m_Check->ControlCharacter(*this, key, text, at);
}

void WLDFile::IgnoredCommand(std::string_view command) {
    if (command == "START_INITIAL_QUESTS")
        m_Check->Nested(*this, command);
    else
        m_Check->Ignored(*this, command, false);
}

// Both ways end in a tail call, so the common one saves no registers around a call.
void WLDFile::ParseLine(std::string_view line) {
    if (m_Check && !line.empty() && line.back() != ';') [[unlikely]]
        ParseUnterminatedLine(line);
    else
        Parser::ParseLine(line);
}

void WLDFile::ParseUnterminatedLine(std::string_view line) {
    m_Check->MissingTerminator(*this, line);
    Parser::ParseLine(line);
}

void WLDFile::InvalidText(std::string_view) {
    if (m_Check)
        m_Check->InvalidText(*this);
}

void WLDFile::ParseCommand(std::string_view command) {
    Command(command);
}

// Inline: every command line of a load comes here.
MORVANE_WLD_INLINE void WLDFile::Command(std::string_view command) {
    switch (m_ParserState) {
    case ParserState::Basic:
        if (Is(command, "START_INITIAL_QUESTS")) {
            m_ParserState = ParserState::Quests;
            if (m_Check)
                m_Check->OpenBlock(*this);
        } else if (m_Check) [[unlikely]] {
            m_Check->Unknown(*this, command, false);
        }
        break;
    case ParserState::Quests:
        if (Is(command, "END_INITIAL_QUESTS")) {
            m_ParserState = ParserState::Basic;
            if (m_Check)
                m_Check->CloseBlock(*this);
        } else {
            m_Quests.emplace_back(command);
            CheckText({}, command);
            if (m_Check && Is(command, "START_INITIAL_QUESTS"))
                m_Check->Nested(*this, command);
        }
        break;
    case ParserState::Map:
        if (Is(command, "EndMap")) {
            m_ParserState = ParserState::Basic;
            if (m_Check)
                m_Check->CloseBlock(*this);
        } else if (m_Check) {
            IgnoredCommand(command);
        }
        break;
    case ParserState::Region:
        if (Is(command, "EndRegion")) {
            m_ParserState = ParserState::Basic;
            if (m_Check)
                m_Check->CloseBlock(*this);
        } else if (m_Check) {
            IgnoredCommand(command);
        }
        break;
    }
}

namespace {

// Appends to a region's list, making room for a few entries at once: regions name a
// handful of maps each.
MORVANE_WLD_INLINE void Append(std::vector<Map*>& list, Map* map) {
    if (list.capacity() == 0)
        list.reserve(8);
    list.push_back(map);
}

} // namespace

void WLDFile::ParseMapArgument(std::string_view argument, std::string_view value) {
    MapKey(argument, value);
}

MORVANE_WLD_INLINE void WLDFile::MapKey(std::string_view argument, std::string_view value) {
    if (m_Maps.empty()) // only a derived class that emptied the list gets here
        return;
    Map& map = *m_Maps.back();
    const std::size_t slot = detail::MapKeySlot(argument);
    if (slot == detail::kNoKey) [[unlikely]] {
        if (m_Check)
            UnknownKey(argument);
        return;
    }
    detail::UseSlot<detail::kMapKeys>(slot, [&](const detail::MapKeyRule& rule, std::size_t at)
                                                MORVANE_WLD_INLINE_LAMBDA {
                                                    rule.apply(map, argument, value);
                                                    NoteKey(at, argument);
                                                    if (rule.text)
                                                        CheckText(argument, value);
                                                });
}

void WLDFile::Unresolved(std::string_view key, std::string_view name) {
    if (m_Check)
        m_Check->Unresolved(*this, key, name);
}

void WLDFile::UnknownKey(std::string_view argument) {
    if (argument == "NewMap" || argument == "NewRegion")
        m_Check->Nested(*this, argument);
    else
        m_Check->Ignored(*this, argument, true);
}

void WLDFile::ParseRegionArgument(std::string_view argument, std::string_view value) {
    RegionKey(argument, value);
}

MORVANE_WLD_INLINE void WLDFile::RegionKey(std::string_view argument, std::string_view value) {
    if (m_Regions.empty()) // only a derived class that emptied the list gets here
        return;
    Region& region = *m_Regions.back();
    const std::size_t slot = detail::RegionKeySlot(argument);
    if (slot == detail::kNoKey) [[unlikely]] {
        if (m_Check)
            UnknownKey(argument);
        return;
    }
    detail::UseSlot<detail::kRegionKeys>(
        slot, [&](const detail::RegionKeyRule& rule, std::size_t at) MORVANE_WLD_INLINE_LAMBDA {
            if (rule.list != nullptr) { // every line adds one entry
                Map* const map = FindMapDuringLoad(value);
                Append((region.*rule.list)(), map);
                if (map == nullptr) [[unlikely]]
                    Unresolved(argument, value);
                return;
            }
            rule.apply(region, argument, value);
            NoteKey(at, argument);
            if (rule.text)
                CheckText(argument, value);
        });
}

MORVANE_WLD_INLINE void WLDFile::ReadLine(std::string_view line,
                                          const Script::detail::CutLine& cut) {
    if (line.back() != ';') [[unlikely]]
        m_Check->MissingTerminator(*this, line);
    if (!cut.argument) {
        Command(cut.name);
        return;
    }
    // A value error names the script and the line.
    try {
        ParseUnquotedArgument(cut.name, WithoutQuotes(cut.value));
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(m_Check->Located(*this, error.what()));
    } catch (const std::out_of_range& error) {
        throw std::out_of_range(m_Check->Located(*this, error.what()));
    }
}

MORVANE_WLD_INLINE bool WLDFile::ReadPlainLines(Script::detail::LineReader& reader,
                                                const char* const begin, const char* const end) {
    constexpr std::size_t kNone = std::string_view::npos;
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    const char* line = begin;
    while (end - line >= 16) {
        // The line's bytes 16 at a time, up to its break: each look finds the breaks, the
        // spaces and the bytes that are not ASCII at once. Most lines end in the first.
        Script::detail::simd::Line16 look = Script::detail::simd::LookAtLine16(line);
        std::size_t space =
            look.spaces != 0 ? static_cast<std::size_t>(std::countr_zero(look.spaces)) : kNone;
        const char* block = line;
        while (look.breaks == 0) {
            if (look.high != 0)
                return line != begin;
            block += 16;
            if (end - block < 16)
                return line != begin;
            look = Script::detail::simd::LookAtLine16(block);
            if (space == kNone && look.spaces != 0)
                space = static_cast<std::size_t>(block - line) +
                        static_cast<std::size_t>(std::countr_zero(look.spaces));
        }
        const auto at = static_cast<unsigned>(std::countr_zero(look.breaks));
        if ((look.high & ((1u << at) - 1)) != 0)
            return line != begin;
        const char* const lineEnd = block + at;
        const auto size = static_cast<std::size_t>(lineEnd - line);
        if (space >= size) // past the break, or none
            space = kNone;
        // LF, CR LF, or a CR alone, which the byte after it tells.
        const char* next = lineEnd + 1;
        if (*lineEnd == '\r') {
            if (next == end)
                return line != begin;
            next += *next == '\n' ? 1 : 0;
        }
        if (size != 0 && (!printable(line[0]) || !printable(line[size - 1])))
            return line != begin; // white space to trim, or a control character
        reader.TookLine(next);
        if (size != 0)
            ReadLine(std::string_view(line, size), Script::detail::CutAt(line, space, size - 1));
        line = next;
    }
    return line != begin;
}

MORVANE_WLD_FLATTEN void WLDFile::ReadScript(std::unique_ptr<Script::detail::LineReader> source) {
    // The reader is the parser's for the load, as for a load through the hooks: the check
    // asks it for the line number and the first line end.
    const ForThisLoad<Script::detail::LineReader> current(m_Reader, std::move(source));
    Script::detail::LineReader& reader = *m_Reader;
    std::string_view line;
    for (;;) {
        // The plain lines, ASCII with nothing to trim, cut here; any other line, and those
        // near the end of the text held, by the reader.
        if (const char* begin, *end; Script::detail::simd::kVectors && reader.Window(begin, end))
            if (ReadPlainLines(reader, begin, end))
                reader.LeaveWindow();
        if (!reader.Next(line))
            break;
        if (reader.LineHasInvalidText()) [[unlikely]]
            m_Check->InvalidText(*this);
        if (!line.empty())
            ReadLine(line, Script::detail::Cut(line.data(), line.size()));
    }
}

std::size_t WLDFile::ScriptSizeBound() const {
    // Generous sizes of a block's lines but for their texts, "\r\n" ends included.
    constexpr std::size_t kHeader = 256, kQuest = 4, kMap = 320, kRegion = 640, kReference = 24;
    const auto size = [](const std::optional<std::string>& text) {
        return text ? text->size() + 2 : 0; // its quotes
    };
    std::size_t bound = kHeader;
    for (const std::string& quest : m_Quests)
        bound += quest.size() + kQuest;
    for (const auto& map : m_Maps)
        if (map)
            bound += kMap + size(map->LevelName()) + size(map->LevelScriptName());
    for (const auto& region : m_Regions) {
        if (!region)
            continue;
        bound += kRegion + size(region->RegionName()) + size(region->NewDisplayName()) +
                 size(region->RegionDef()) + size(region->MiniMap());
        for (const auto* list : {&region->ContainsMaps(), &region->SeesMaps()})
            for (const Map* map : *list)
                bound += kReference + (map ? size(map->LevelName()) : 0);
    }
    return bound;
}

void WLDFile::Save(const std::filesystem::path& fileName) const {
    /* The script as written (lines end with LineEnd(), here '\n'):
     *   MapUIDCount <n>;
     *   ThingManagerUIDCount <n>;
     *   (empty line)
     *   START_INITIAL_QUESTS;
     *   <quest>;                 one per quest
     *   END_INITIAL_QUESTS;
     *   (empty line)
     *   <map blocks>             each closed by "EndMap;" and an empty line
     *   <region blocks>          each closed by "EndRegion;" and an empty line
     */
    std::string script;
    script.reserve(ScriptSizeBound());
    script += "MapUIDCount " + std::to_string(m_MapUIDCount) + ";\n";
    script += "ThingManagerUIDCount " + std::to_string(m_ThingManagerUIDCount) + ";\n\n";
    script += "START_INITIAL_QUESTS;\n";
    for (std::size_t i = 0; i < m_Quests.size(); ++i) {
        const std::string& quest = m_Quests[i];
        const std::string field = "quest " + std::to_string(i);
        detail::RequireOneLine("world", field, quest);
        // A space would make it an argument line, leading white space would be trimmed,
        // and the closing command would end the block.
        if (quest.find(' ') != std::string::npos ||
            Script::detail::TrimWhiteSpace(quest + ";").size() != quest.size() + 1 ||
            quest == "END_INITIAL_QUESTS")
            throw std::invalid_argument("world: " + field + " \"" + quest +
                                        "\" cannot be written as a quest command");
        script += quest;
        script += ";\n";
    }
    script += "END_INITIAL_QUESTS;\n\n";
    for (const auto& map : m_Maps)
        if (map)
            detail::AppendMapBlock(script, *map, detail::MapForm::RoundTrip);
    for (const auto& region : m_Regions)
        if (region)
            detail::AppendRegionBlock(script, *region);
    // Every '\n' ends a line: no value that is written holds a line break.
    if (m_LineEnd == "\r") {
        std::replace(script.begin(), script.end(), '\n', '\r');
    } else if (m_LineEnd == "\r\n") {
        // Each '\n' becomes "\r\n" in place, from the back: no second copy of the script, which
        // may be as large as the model.
        std::size_t from = script.size();
        script.resize(from +
                      static_cast<std::size_t>(std::count(script.begin(), script.end(), '\n')));
        for (std::size_t to = script.size(); from > 0;) {
            const char c = script[--from];
            script[--to] = c;
            if (c == '\n')
                script[--to] = '\r';
        }
    }
    // Held from the check to the commit, so that another writer cannot save in between.
    const CLRCore::detail::WriteLock lock({fileName});
    m_LoadedFile->RequireUnchanged(fileName);
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    m_LoadedFile->Saved(fileName, CLRCore::detail::WriteFileAtomically(fileName, bytes, [&] {
                            m_LoadedFile->RequireUnchanged(fileName);
                        }));
}

} // namespace Morvane::WLD
