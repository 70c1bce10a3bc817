/*
 * Parsing is a single-pass recursive descent: one reader walks the text with a shared byte
 * position, each parsing step picks up where the previous one stopped, and every nested element is
 * one recursive call. The result is a tree in which each element owns its children. Tests then
 * query that tree by tag, class or attribute and get plain pointers into it. The root must
 * therefore outlive whatever a query returned.
 */
#pragma once

// A strict reader of the XML that the plots write, for the tests: elements, attributes,
// character data and the five named and the numeric references. Anything else, and every
// well-formedness fault it can see (an unclosed or mismatched tag, a bare "<" or "&", an
// attribute twice or unquoted, text that is not UTF-8), throws std::runtime_error.

#include <Morvane/CLRCore/detail/Utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Plot::Testing {

struct Element {
    std::string tag;
    std::map<std::string, std::string> attributes;
    // Held by pointer, so a child's address stays the same when this vector grows; it also makes
    // an Element movable but not copyable.
    std::vector<std::unique_ptr<Element>> children;
    std::string text; // the character data directly inside, concatenated

    const std::string& Attr(const std::string& name) const {
        const auto found = attributes.find(name);
        if (found == attributes.end())
            throw std::runtime_error("<" + tag + "> has no attribute " + name);
        return found->second;
    }
    double Number(const std::string& name) const { return std::stod(Attr(name)); }
    bool HasClass(std::string_view name) const {
        const auto found = attributes.find("class");
        if (found == attributes.end())
            return false;
        std::string_view classes = found->second;
        while (!classes.empty()) {
            const std::size_t space = classes.find(' ');
            // Whole words are compared, so "axis" does not match class="axis-label". For the last
            // word `space` is npos, and substr then takes the rest. Splitting at ' ' alone is
            // enough for literal tabs and line breaks, because the reader has already turned them
            // into spaces in attribute values.
            if (classes.substr(0, space) == name)
                return true;
            classes = space == std::string_view::npos ? "" : classes.substr(space + 1);
        }
        return false;
    }
    /// Every element under this one (depth first, in document order) that `match` accepts.
    template <class Match> std::vector<const Element*> FindAll(Match match) const {
        std::vector<const Element*> found;
        Collect(match, found);
        return found;
    }
    std::vector<const Element*> WithClass(std::string_view name) const {
        return FindAll([&](const Element& e) { return e.HasClass(name); });
    }
    std::vector<const Element*> WithTag(std::string_view name) const {
        return FindAll([&](const Element& e) { return e.tag == name; });
    }
    /// The first child with the tag, or null.
    const Element* Child(std::string_view name) const {
        for (const auto& child : children)
            if (child->tag == name)
                return child.get();
        return nullptr;
    }

private:
    // Tests a child before descending into it, which gives document order; the element the search
    // starts from is not tested itself. `match` goes by reference, so a predicate with state keeps
    // it through the whole recursion.
    template <class Match> void Collect(Match& match, std::vector<const Element*>& found) const {
        for (const auto& child : children) {
            if (match(*child))
                found.push_back(child.get());
            child->Collect(match, found);
        }
    }
};

class XmlReader {
public:
    /// The root element of `text`, which may start with an XML declaration.
    static std::unique_ptr<Element> Parse(std::string_view text) {
        XmlReader reader(text);
        return reader.Document();
    }

private:
    explicit XmlReader(std::string_view text) : m_Text(text) {}

    // The position reported is the byte offset reached so far, which can lie past the fault: a
    // repeated attribute is noticed only after its closing quote.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("XML at " + std::to_string(m_At) + ": " + what);
    }
    bool AtEnd() const { return m_At >= m_Text.size(); }
    // The '\0' at the end can also be a real byte of the text, so loops test AtEnd as well.
    char Peek() const { return AtEnd() ? '\0' : m_Text[m_At]; }
    // Moves only on a match, so callers can try one alternative after another from the same place.
    // substr needs m_At to be no greater than the size, which every advance in this class keeps.
    bool Take(std::string_view word) {
        if (m_Text.substr(m_At, word.size()) != word)
            return false;
        m_At += word.size();
        return true;
    }
    void Expect(std::string_view word) {
        if (!Take(word))
            Fail("expected '" + std::string(word) + "'");
    }
    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\n' || Peek() == '\t' || Peek() == '\r'))
            ++m_At;
    }
    std::string Name() {
        const std::size_t start = m_At;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '-' ||
                            Peek() == '_' || Peek() == ':' || Peek() == '.'))
            ++m_At;
        if (m_At == start)
            Fail("expected a name");
        return std::string(m_Text.substr(start, m_At - start));
    }

    // Character data up to `stop`, with its references resolved; `attribute` also applies
    // the attribute-value normalisation of white space.
    std::string CharacterData(char stop, bool attribute) {
        // Stops in front of `stop` without consuming it, or at the end of the text; the caller has
        // to tell which.
        std::string out;
        while (!AtEnd() && Peek() != stop) {
            const char c = Peek();
            if (c == '<')
                Fail("a bare '<' in character data");
            if (c == '&') {
                ++m_At;
                const std::size_t end = m_Text.find(';', m_At);
                if (end == std::string_view::npos)
                    Fail("an unterminated reference");
                const std::string_view name = m_Text.substr(m_At, end - m_At);
                // Steps past the ';' here, so the `continue` below must bypass the ++m_At. The
                // resolved character is not examined again: "a&lt;b" yields "a<b" without tripping
                // the bare '<' check.
                m_At = end + 1;
                if (name == "amp")
                    out += '&';
                else if (name == "lt")
                    out += '<';
                else if (name == "gt")
                    out += '>';
                else if (name == "quot")
                    out += '"';
                else if (name == "apos")
                    out += '\'';
                else if (name.size() > 1 && name[0] == '#') {
                    // "#x41" drops two characters and reads 41 in base 16, "#65" drops one and
                    // reads 65 in base 10; both give 'A'.
                    const bool hex = name[1] == 'x';
                    const std::uint32_t code = static_cast<std::uint32_t>(
                        std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
                    CLRCore::detail::AppendUtf8(out, code);
                } else {
                    Fail("an unknown reference &" + std::string(name) + ";");
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
                Fail("a control character");
            // Only literal white space becomes a space. A line break written as &#10; was handled
            // above and stays a line break.
            if (attribute && (c == '\n' || c == '\t' || c == '\r'))
                out += ' ';
            else
                out += c;
            ++m_At;
        }
        return out;
    }

    std::unique_ptr<Element> ElementAt() {
        Expect("<");
        auto element = std::make_unique<Element>();
        element->tag = Name();
        for (;;) {
            SkipSpace();
            if (Take("/>"))
                return element;
            if (Take(">"))
                break;
            const std::string name = Name();
            SkipSpace();
            Expect("=");
            SkipSpace();
            Expect("\"");
            std::string value = CharacterData('"', true);
            Expect("\"");
            // emplace leaves the first value in place when the name exists and reports false.
            if (!element->attributes.emplace(name, std::move(value)).second)
                Fail("attribute " + name + " twice");
        }
        for (;;) {
            if (AtEnd())
                Fail("<" + element->tag + "> is never closed");
            // Must come before the '<' test below, which would otherwise take an end tag for a
            // child.
            if (Take("</")) {
                if (Name() != element->tag)
                    Fail("a mismatched end tag in <" + element->tag + ">");
                SkipSpace();
                Expect(">");
                return element;
            }
            // Text on both sides of a child is joined: "<t>a<b/>c</t>" gives t the text "ac". Each
            // round consumes something, so the loop ends.
            if (Peek() == '<')
                element->children.push_back(ElementAt());
            else
                element->text += CharacterData('<', false);
        }
    }

    std::unique_ptr<Element> Document() {
        // Recognised only at the very start; its contents are skipped unread.
        if (Take("<?xml")) {
            const std::size_t end = m_Text.find("?>", m_At);
            if (end == std::string_view::npos)
                Fail("an unterminated declaration");
            m_At = end + 2;
        }
        SkipSpace();
        auto root = ElementAt();
        SkipSpace();
        if (!AtEnd())
            Fail("text after the root element");
        // Runs last and over the whole text, declaration included, so a structural fault is
        // reported ahead of a bad byte.
        CheckUtf8();
        return root;
    }

    void CheckUtf8() const {
        for (std::size_t i = 0; i < m_Text.size();) {
            const auto b = static_cast<unsigned char>(m_Text[i]);
            // The lead byte gives the sequence length. Zero marks bytes that cannot start one:
            // continuation bytes 0x80 to 0xBF, and 0xC0 and 0xC1. For C3 A9 the length is 2, and
            // A9 & C0 is 80, as a continuation byte needs.
            const std::size_t length = b < 0x80    ? 1
                                       : b >= 0xF0 ? 4
                                       : b >= 0xE0 ? 3
                                       : b >= 0xC2 ? 2
                                                   : 0;
            // Also keeps the loop below from reading past the end when a sequence is cut short.
            if (length == 0 || i + length > m_Text.size())
                throw std::runtime_error("not UTF-8 at " + std::to_string(i));
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(m_Text[i + k]) & 0xC0) != 0x80)
                    throw std::runtime_error("not UTF-8 at " + std::to_string(i));
            i += length;
        }
    }

    // A view of the caller's text, needed only during Parse: the tree holds its own copies of
    // names, values and text.
    std::string_view m_Text;
    std::size_t m_At = 0;
};

} // namespace Morvane::Plot::Testing
