#include <Morvane/Script.h>
#include <Morvane/Script/detail/Reading.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

using namespace Morvane::Fixtures;
using Morvane::Script::Parser;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Loads `bytes` into `parser` from a file, then from memory, expects the hooks to see the same
// in both, and keeps the calls of one load. The text in memory is read where it is: a view
// that outlived its time would show what the vector holds by then.
template <class P>
std::vector<std::string> LoadFromFileAndMemory(P& parser, std::span<const std::uint8_t> bytes) {
    const std::vector<std::string> before = parser.calls;
    TempDir dir;
    parser.Load(WriteFile(dir / "script.txt", bytes));
    const std::vector<std::string> fromFile = std::exchange(parser.calls, before);
    parser.Load(bytes, "script.txt");
    EXPECT_EQ(parser.calls, fromFile) << "the same script from memory";
    return parser.calls;
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records every hook call as "A[argument][value]" or "C[command]".
class Recorder : public Parser {
public:
    std::vector<std::string> calls;

    std::vector<std::string> LoadBytes(const std::vector<std::uint8_t>& bytes) {
        return LoadFromFileAndMemory(*this, bytes);
    }
    std::vector<std::string> LoadText(std::string_view text) {
        return LoadBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

protected:
    void ParseArgument(std::string_view argument, std::string_view value) override {
        calls.push_back(Text({"A[", argument, "][", value, "]"}));
    }
    void ParseCommand(std::string_view command) override {
        calls.push_back(Text({"C[", command, "]"}));
        if (command == "TAKE") { // takes the next line itself
            const auto next = NextLine();
            calls.push_back(next ? Text({"N[", *next, "]"}) : "N-none");
            // The hook's own view still holds its command after NextLine.
            if (command != "TAKE")
                calls.push_back(Text({"moved[", command, "]"}));
        }
        if (command == "FAIL")
            throw std::out_of_range("hook failed");
    }

    static std::string Text(std::initializer_list<std::string_view> parts) {
        std::string text;
        for (const std::string_view part : parts)
            text += part;
        return text;
    }
};

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> calls;
};

TEST(Parser, SplitsTrimmedLinesIntoArgumentsAndCommands) {
    const LineCase cases[] = {
        {"argument", "MapX 12;", {"A[MapX][12]"}},
        {"command", "EndMap;", {"C[EndMap]"}},
        {"terminator dropped unexamined", "EndMap\nMapX 12", {"C[EndMa]", "A[MapX][1]"}},
        {"empty value", "MapX ;", {"A[MapX][]"}},
        {"multi-byte terminator", "A b\u00E9\nC\u20AC", {"A[A][b]", "C[C]"}},
        {"empty command", ";", {"C[]"}},
        {"only the first space splits", "Name  a b;", {"A[Name][ a b]"}},
        {"tab does not split", "Name\tvalue;", {"C[Name\tvalue]"}},
        {"space in the last word", "Abcdefghi j;", {"A[Abcdefghi][j]"}},
        {"space in the last block", "Abcdefghijklmnopqr s;", {"A[Abcdefghijklmnopqr][s]"}},
        {"long command", "Abcdefghijklmnopqrstu;", {"C[Abcdefghijklmnopqrstu]"}},
        {"tab then space", "Name\tva lue;", {"A[Name\tva][lue]"}},
        {"quotes kept", "LevelName \"A B\";", {"A[LevelName][\"A B\"]"}},
        {"ascii white space trimmed", " \t\v\fMapX 1;\t ", {"A[MapX][1]"}},
        {"unicode white space trimmed",
         "\u00A0\u3000\u2028MapX 1;\u0085\u2009\u202F\u205F\u1680",
         {"A[MapX][1]"}},
        {"non-white-space kept", "\u200BMapX 1;\u200B", {"A[\u200BMapX][1;]"}},
        {"blank lines call nothing", "  \t \n\n\u00A0\nA;", {"C[A]"}},
        {"empty file", "", {}},
        {"CR only", "A;\rB 1;\rC;", {"C[A]", "A[B][1]", "C[C]"}},
        {"mixed breaks", "A;\r\nB;\nC;\rD;\n\rE;", {"C[A]", "C[B]", "C[C]", "C[D]", "C[E]"}},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFMapX 1;", {"A[MapX][1]"}},
        {"mark only", "\xEF\xBB\xBF", {}},
        {"invalid bytes read as U+FFFD",
         "A \xFF\xC0\x80;\nB \xE2\x82;\nC \xED\xA0\x80\xF0\x9F\x98\x80;",
         {"A[A][\uFFFD\uFFFD\uFFFD]", "A[B][\uFFFD]", "A[C][\uFFFD\uFFFD\uFFFD\U0001F600]"}},
        {"encoded NUL kept", std::string("A \0;", 4), {std::string("A[A][\0]", 7)}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder parser;
        EXPECT_THAT(parser.LoadText(c.text), ElementsAreArray(c.calls));
    }
}

TEST(Parser, DecodesEveryEncodingByItsMark) {
    const std::vector<std::string> lines = {"Name \u00E9\u20AC\U0001F600;", "\u3000End;"};
    for (const ScriptEncoding encoding :
         {ScriptEncoding::Utf8, ScriptEncoding::Utf8Bom, ScriptEncoding::Utf16LE,
          ScriptEncoding::Utf16BE, ScriptEncoding::Utf32LE, ScriptEncoding::Utf32BE}) {
        for (const LineBreak lineBreak : {LineBreak::LF, LineBreak::CRLF, LineBreak::CR}) {
            SCOPED_TRACE(static_cast<int>(encoding) * 10 + static_cast<int>(lineBreak));
            Recorder parser;
            EXPECT_THAT(parser.LoadBytes(EncodeScript(lines, encoding, lineBreak)),
                        ElementsAre("A[Name][\u00E9\u20AC\U0001F600]", "C[End]"));
            Recorder markOnly;
            EXPECT_THAT(markOnly.LoadBytes(EncodeScript({}, encoding, lineBreak)), IsEmpty());
        }
    }
}

TEST(Parser, ReplacesBadCodeUnitsOfWideEncodings) {
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        // UTF-16 LE "A " + lone low surrogate + "x;" + odd byte at the end
        {{0xFF, 0xFE, 'A', 0, ' ', 0, 0x00, 0xDC, 'x', 0, ';', 0, 0x41}, "A[A][\uFFFDx;]"},
        // UTF-16 BE "A " + high surrogate followed by "x" + ";"
        {{0xFE, 0xFF, 0, 'A', 0, ' ', 0xD8, 0x00, 0, 'x', 0, ';'}, "A[A][\uFFFDx]"},
        // UTF-32 LE "A " + 0x110000 + ";" + two stray bytes
        {{0xFF, 0xFE, 0, 0, 'A', 0, 0, 0, ' ', 0, 0, 0, 0, 0, 0x11, 0, ';', 0, 0, 0, 1, 2},
         "A[A][\uFFFD;]"},
    };
    for (const auto& [bytes, call] : cases) {
        Recorder parser;
        EXPECT_THAT(parser.LoadBytes(bytes), ElementsAre(call));
    }
}

TEST(Parser, CutsLinesOfEveryLengthAtEveryAlignment) {
    // Lines of 0 to 150 characters with every kind of break, shifted against the reader's
    // blocks by a first line padded with 0 to 64 spaces.
    const char* const breaks[] = {"\n", "\r", "\r\n", "\n\n", "\r\r\n \t"};
    for (std::size_t shift = 0; shift <= 64; ++shift) {
        std::string text = "P;" + std::string(shift, ' ') + "\n";
        std::vector<std::string> expected = {"C[P]"};
        for (int i = 0; i < 120; ++i) {
            const std::string payload(static_cast<std::size_t>(i * 37 % 151), 'x');
            const std::string label = 'L' + std::to_string(i);
            text += label + " " + payload + ";" + breaks[i % 5];
            expected.push_back("A[" + label + "][" + payload + "]");
        }
        text += "End"; // no break after the last line
        expected.push_back("C[En]");
        Recorder parser;
        ASSERT_THAT(parser.LoadText(text), ElementsAreArray(expected)) << "shift " << shift;
    }
}

TEST(Parser, HandsEveryTrimmedLineToParseLineInOrder) {
    struct Lines : Parser {
        std::vector<std::string> seen;
        void ParseLine(std::string_view line) override { seen.emplace_back(line); }
    } parser;
    TempDir dir;
    parser.Load(WriteFile(dir / "s.txt", std::string_view(" a;\r\n\r\n\t\nb c; \n")));
    EXPECT_THAT(parser.seen, ElementsAre("a;", "", "", "b c;"));
}

TEST(Parser, SplitsTheLinesThatADerivedParseLineHandsOn) {
    struct Forwarder : Recorder {
        void ParseLine(std::string_view line) override {
            Parser::ParseLine(line);
            Parser::ParseLine("K" + std::string(line)); // views of a temporary
        }
    } parser;
    EXPECT_THAT(parser.LoadText("A 1;\nB;"), ElementsAre("A[A][1]", "A[KA][1]", "C[B]", "C[KB]"));
}

TEST(Parser, NextLineConsumesTheLineThatAHookTakes) {
    Recorder parser;
    EXPECT_THAT(
        parser.LoadText("TAKE;\n  Key value;  \nAfter;\nTAKE;\n\nTAKE;"),
        ElementsAre("C[TAKE]", "N[Key value;]", "C[After]", "C[TAKE]", "N[]", "C[TAKE]", "N-none"));
}

TEST(Parser, AHookExceptionEndsTheLoadAndReachesTheCaller) {
    Recorder parser;
    TempDir dir;
    const auto path = WriteFile(dir / "s.txt", std::string_view("A;\nFAIL;\nB;\n"));
    EXPECT_THROW(
        {
            try {
                parser.Load(path);
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "hook failed");
                throw;
            }
        },
        std::out_of_range);
    EXPECT_THAT(parser.calls, ElementsAre("C[A]", "C[FAIL]"));

    // The failed load left no reader behind; the next load starts afresh and accumulates.
    parser.Load(WriteFile(dir / "t.txt", std::string_view("TAKE;")));
    EXPECT_THAT(parser.calls, ElementsAre("C[A]", "C[FAIL]", "C[TAKE]", "N-none"));
}

TEST(Parser, AMissingFileIsAFileErrorNamingThePath) {
    Recorder parser;
    TempDir dir;
    try {
        parser.Load(dir / "missing.txt");
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), dir / "missing.txt");
    }
    EXPECT_THAT(parser.calls, IsEmpty());
}

TEST(Parser, NextLineOutsideALoadFindsNone) {
    struct Probe : Parser {
        bool None() { return !NextLine().has_value(); }
    } parser;
    EXPECT_TRUE(parser.None());
}

// Records every hook call with the number of its line, and the lines said to hold invalid
// text, as "<line>:A[argument][value]", "<line>:C[command]" and "<line>:I[line]".
class Numbered : public Parser {
public:
    std::vector<std::string> calls;
    std::string lineEnd;

    std::vector<std::string> LoadBytes(std::string_view bytes) {
        return LoadFromFileAndMemory(*this, BytesOf(bytes));
    }
    std::int32_t NumberOutsideALoad() const { return LineNumber(); }
    std::string_view LineEndOutsideALoad() const { return FirstLineEnd(); }

protected:
    void ParseArgument(std::string_view argument, std::string_view value) override {
        Note("A[" + std::string(argument) + "][" + std::string(value) + "]");
    }
    void ParseCommand(std::string_view command) override {
        Note("C[" + std::string(command) + "]");
        if (command == "TAKE") {
            const auto next = NextLine();
            Note("N[" + std::string(next.value_or("-")) + "]");
            if (command != "TAKE") // the hook's own view outlives the lines it takes
                Note("moved[" + std::string(command) + "]");
        }
    }
    void InvalidText(std::string_view line) override { Note("I[" + std::string(line) + "]"); }

private:
    void Note(const std::string& call) {
        calls.push_back(std::to_string(LineNumber()) + ":" + call);
        lineEnd = FirstLineEnd();
    }
};

TEST(Parser, NumbersTheLinesThatHooksHandle) {
    Numbered parser;
    EXPECT_EQ(parser.NumberOutsideALoad(), 0);
    // Blank lines and lines of white space count; CR, LF and CR LF each end one line; a
    // line that a hook takes with NextLine counts too.
    EXPECT_THAT(
        parser.LoadBytes("A 1;\r\n\r\n \t \nB;\rTAKE;\nTaken;\nC;\n\nD 2"),
        ElementsAre("1:A[A][1]", "4:C[B]", "5:C[TAKE]", "6:N[Taken;]", "7:C[C]", "9:A[D][]"));
    EXPECT_EQ(parser.lineEnd, "\r\n");
    EXPECT_EQ(parser.NumberOutsideALoad(), 0);
    EXPECT_EQ(parser.LineEndOutsideALoad(), "");
}

TEST(Parser, GivesTheFirstLineEndOfTheScript) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"A;\nB;\r\n", "\n"}, {"A;\r\nB;\n", "\r\n"},         {"A;\rB;\r\n", "\r"}, {"A;\r", "\r"},
        {"A;", ""},           {"\xEF\xBB\xBF\r\nA;", "\r\n"},
    };
    for (const auto& [text, end] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        Numbered parser;
        parser.LoadBytes(text);
        EXPECT_EQ(parser.lineEnd, end);
    }
}

TEST(Parser, ReportsEachLineThatHeldInvalidTextOnceBeforeParsingIt) {
    // UTF-8: bytes that are no UTF-8, once for each line however many; a U+FFFD that the
    // text holds is valid; a line that NextLine takes is not reported and moves nothing.
    Numbered utf8;
    EXPECT_THAT(utf8.LoadBytes("A \xFF;\nB \xEF\xBF\xBD;\nTAKE;\nC\xC3;\n\nD \xE9 \xE9;\nE;"),
                ElementsAre("1:I[A \uFFFD;]", "1:A[A][\uFFFD]", "2:A[B][\uFFFD]", "3:C[TAKE]",
                            "4:N[C\uFFFD;]", "6:I[D \uFFFD \uFFFD;]", "6:A[D][\uFFFD \uFFFD]",
                            "7:C[E]"));
    // UTF-16: a lone surrogate; an odd byte at the end.
    const char utf16[] = "\xFF\xFE"
                         "A\0;\0\r\0\n\0"
                         "B\0\x00\xD8;\0\n\0"
                         "C\0;\0\n\0"
                         "D\0;\0x";
    Numbered wide;
    EXPECT_THAT(wide.LoadBytes(std::string_view(utf16, sizeof utf16 - 1)),
                ElementsAre("1:C[A]", "2:I[B\uFFFD;]", "2:C[B\uFFFD]", "3:C[C]", "4:I[D;\uFFFD]",
                            "4:C[D;]"));
}

// A script of several chunks of the reader (kReadChunk), with the calls that its lines make,
// as Numbered records them.
class ChunkedScript {
public:
    static constexpr std::size_t C = Morvane::Script::detail::kReadChunk;
    std::string text;
    std::vector<std::string> calls;

    // A line of `content` and `end`, and the calls that it makes.
    void Line(std::string_view content, std::string_view end,
              std::initializer_list<std::string> lineCalls) {
        text.append(content).append(end);
        ++m_Line;
        for (const std::string& call : lineCalls)
            calls.push_back(std::to_string(m_Line) + ":" + call);
    }
    // Argument lines of about 60 bytes up to `size` bytes of text, the last ended by `end`.
    void FillTo(std::size_t size, std::string_view end) {
        for (;;) {
            const std::string key = "F" + std::to_string(m_Line + 1);
            const std::size_t room = size - text.size() - key.size() - 2 - end.size();
            const std::size_t payload = room > 120 ? 60 : room;
            const std::string value(payload, static_cast<char>('a' + m_Line % 26));
            const bool last = payload == room;
            Line(key + " " + value + ";", last ? end : "\n", {"A[" + key + "][" + value + "]"});
            if (last)
                return;
        }
    }

private:
    int m_Line = 0;
};

// The first difference of two call lists, shortened: the lines here are long.
std::string FirstDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        const std::string a = i < got.size() ? got[i] : "(none)";
        const std::string b = i < expected.size() ? expected[i] : "(none)";
        if (a != b)
            return "call " + std::to_string(i) + ": got " + a.substr(0, 80) + ", expected " +
                   b.substr(0, 80);
    }
    return "";
}

TEST(Parser, ReadsAScriptOfManyChunksAsIfWhole) {
    // Breaks, characters and lines that the ends of the reader's chunks cut.
    constexpr std::size_t C = ChunkedScript::C;
    ChunkedScript s;
    s.FillTo(C + 1, "\r\n"); // CR | LF
    s.Line("A 1;", "\n", {"A[A][1]"});
    s.FillTo(2 * C, "\r"); // a lone CR | the next line
    s.Line("B 2;", "\r", {"A[B][2]"});
    s.FillTo(3 * C, "\n"); // LF | the next line
    s.FillTo(4 * C - 3, "\n");
    s.Line("M \u00E9\u20AC\U0001F600;", "\r\n", {"A[M][\u00E9\u20AC\U0001F600]"}); // 0xC3 | 0xA9
    s.FillTo(5 * C, "\r\n");                                                       // CR LF |
    s.FillTo(6 * C - 8, "\n");
    s.Line("TAKE;", "\n", {"C[TAKE]"}); // a hook takes the line that the chunk cuts
    s.Line("Taken 1;", "\n", {"N[Taken 1;]"});
    const std::string longValue(5 * C / 2, 'y'); // longer than the reader's buffer
    s.Line("Long " + longValue + ";", "\n", {"A[Long][" + longValue + "]"});
    s.FillTo(9 * C + 5, "\n");
    s.Line("Bad \xFF;", "\n", {"I[Bad \uFFFD;]", "A[Bad][\uFFFD]"}); // decoded from here on
    s.FillTo(10 * C + 1, "\r\n");
    s.Line("TAKE;", "\n", {"C[TAKE]"});
    s.Line("Taken 2;", "\n", {"N[Taken 2;]"});
    s.Line("End", "", {"C[En]"}); // no break at the end

    Numbered parser;
    const std::vector<std::string> calls = parser.LoadBytes(s.text);
    EXPECT_EQ(FirstDifference(calls, s.calls), "");
    EXPECT_EQ(calls.size(), s.calls.size());
    EXPECT_EQ(parser.lineEnd, "\n");
}

TEST(Parser, ReadsAScriptOfManyChunksTheSameInEveryEncoding) {
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    while (lines.size() < ChunkedScript::C / 8) { // some 3 to 12 chunks
        const std::string key = "K" + std::to_string(lines.size());
        const std::string value =
            std::string(lines.size() % 23, 'v') + "\u00E9\u20AC\U0001F600" + key;
        lines.push_back(key + " " + value + ";");
        expected.push_back("A[" + key + "][" + value + "]");
    }
    for (const ScriptEncoding encoding :
         {ScriptEncoding::Utf8, ScriptEncoding::Utf8Bom, ScriptEncoding::Utf16LE,
          ScriptEncoding::Utf16BE, ScriptEncoding::Utf32LE, ScriptEncoding::Utf32BE}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        Recorder parser;
        const std::vector<std::string> calls =
            parser.LoadBytes(EncodeScript(lines, encoding, LineBreak::CRLF));
        EXPECT_EQ(FirstDifference(calls, expected), "");
    }
}

TEST(WhiteSpace, TrimsOnlyWhiteSpaceCharacters) {
    using Morvane::Script::detail::TrimWhiteSpace;
    EXPECT_EQ(TrimWhiteSpace("\u2000\u200A x y \u00A0\u2029"), "x y");
    EXPECT_EQ(TrimWhiteSpace("\u00A0\u3000"), "");
    EXPECT_EQ(TrimWhiteSpace("\u180Ex\u2060"), "\u180Ex\u2060"); // no White_Space property
    EXPECT_EQ(TrimWhiteSpace("\xC2"), "\xC2");                   // a cut sequence is kept
}

} // namespace
