// The JSON form of a patch. Values are checked as they are read, and an error names the
// offset in the text of the object at fault: the parse records where each object starts.

#include <Morvane/BIN/Patch.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/Data/ZLib.h>
#include <Morvane/PatchFile/PatchFile.h>
#include <Morvane/Tool/Base64.h>
#include <Morvane/Tool/JsonText.h>
#include <Morvane/Tool/TextFile.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Morvane::PatchFile {

using namespace BIN;

namespace {

using Json = nlohmann::ordered_json;
/// The tree that a patch file is read into: unordered, since adding the offset of an object
/// to it then moves none of its members (an ordered object's vector would copy them, data
/// and all, as it grows).
using ParsedJson = nlohmann::json;

// ---------------------------------------------------------------------------------------
// writing

Json KeyJson(const EntryKey& key) {
    // A braced list of pairs that start with a string becomes an object, and the ordered type
    // keeps the fields in the order given here.
    Json json{{"name", key.Name}, {"definition", key.Definition}};
    // Zero is left out, and Reader::Key takes a missing "occurrence" as zero, so the key reads
    // back the same.
    if (key.Occurrence > 0)
        json["occurrence"] = key.Occurrence;
    return json;
}

// A placement without an entry to follow becomes null, which Reader::Place turns back into an
// empty Placement.
Json PlacementJson(const Placement& place) {
    return place.After ? KeyJson(*place.After) : Json(nullptr);
}

// The three ItemJson overloads are picked by the item's type in WriteJson. This one writes a field
// only when it is set, since Reader::Change takes the presence of a field as the wish to change
// it.
Json ItemJson(const EntryChange& change) {
    Json json{{"change", KeyJson(change.Entry)}};
    if (change.Name)
        json["newName"] = *change.Name;
    if (change.Definition)
        json["newDefinition"] = *change.Definition;
    // Tests whether the optional is set, not its value, so a new occurrence of 0 is written,
    // unlike the zero in a key.
    if (change.NewOccurrence)
        json["newOccurrence"] = *change.NewOccurrence;
    // A missing "after" means no move, while "after": null is a move to an empty placement; the
    // two must stay distinct.
    if (change.Move)
        json["after"] = PlacementJson(*change.Move);
    if (!change.Data.empty()) {
        Json data = Json::array();
        // Ranges are written in the order they are held. Reader::Change refuses them unless they
        // ascend without overlap, so the patch must already hold them that way.
        for (const ByteChange& bytes : change.Data)
            data.push_back(Json{{"offset", bytes.Offset},
                                {"before", Tool::EncodeBase64(bytes.Before)},
                                {"after", Tool::EncodeBase64(bytes.After)}});
        json["data"] = std::move(data);
    }
    return json;
}

Json ItemJson(const EntryAddition& addition) {
    Json add{{"name", addition.Name}, {"definition", addition.Definition}};
    if (addition.Occurrence > 0)
        add["occurrence"] = addition.Occurrence;
    // Written even when empty, because Reader::Addition requires the field.
    add["data"] = Tool::EncodeBase64(addition.Data);
    // The placement stands beside "add", not within it: the reader looks for "after" on the item
    // itself.
    return Json{{"add", std::move(add)}, {"after", PlacementJson(addition.Place)}};
}

// Length and checksum are written whether or not the removed data is. When the data is there,
// Reader::Removal checks it against both, so the three must agree.
Json ItemJson(const EntryRemoval& removal) {
    Json json{
        {"remove", KeyJson(removal.Entry)}, {"length", removal.Length}, {"crc32", removal.Crc32}};
    if (removal.Data)
        json["data"] = Tool::EncodeBase64(*removal.Data);
    if (removal.Place)
        json["after"] = PlacementJson(*removal.Place);
    return json;
}

// ---------------------------------------------------------------------------------------
// reading

/// The key under which the parse records, in each object, the offset of its opening
/// brace (a text holding it has it replaced).
constexpr const char* kOffsetKey = "\x01offset";

/// Reads the parsed text, naming the offset of the object at fault in its errors.
class Reader {
    using Json = ParsedJson;

public:
    explicit Reader(const std::filesystem::path& name) : m_Name(name) {}

    // Takes the offset that ParseTracked stored in `object`, or 0 when `object` is no object or
    // has none stored. Callers therefore pass the nearest enclosing object, not the faulty value.
    // It does not return, which lets callers end a branch with it and go on as if the check had
    // passed.
    [[noreturn]] void Fail(const Json& object, const std::string& where,
                           const std::string& what) const {
        std::uint64_t offset = 0;
        if (object.is_object())
            if (const auto it = object.find(kOffsetKey); it != object.end())
                offset = it->get<std::uint64_t>();
        CLRCore::detail::ThrowFormatError(m_Name, offset, where + ": " + what);
    }

    /// `object` is an object of only the keys `allowed`.
    void RequireObject(const Json& object, const Json& parent, const std::string& where,
                       std::initializer_list<std::string_view> allowed) const {
        // A value that is not an object has no offset of its own, so the error points at its
        // parent.
        if (!object.is_object())
            Fail(parent, where, "must be an object");
        // The stored offset is a member like the others and has to be skipped, or it would be
        // refused as unknown. Missing keys are not noticed here; Field reports those when they are
        // read.
        for (const auto& [key, value] : object.items())
            if (key != kOffsetKey &&
                std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                Fail(object, where, "unknown field '" + key + "'");
    }

    const Json& Field(const Json& object, const char* key, const std::string& where) const {
        // Uses find because operator[] on a constant object must not be given a key that is
        // missing. The reference returned points into the tree and ends when Read releases the
        // item.
        const auto it = object.find(key);
        if (it == object.end())
            Fail(object, where, std::string("'") + key + "' is missing");
        return *it;
    }

    std::string Text(const Json& object, const char* key, const std::string& where) const {
        const Json& value = Field(object, key, where);
        if (!value.is_string())
            Fail(object, where, std::string("'") + key + "' must be a string");
        return value.get<std::string>();
    }

    /// A name or definition: text that the game's 8-bit files can store.
    std::string Name(const Json& object, const char* key, const std::string& where) const {
        std::string text = Text(object, key, where);
        // JSON can spell a zero character as an escape, so it can get into a string although the
        // text shows none.
        if (text.find('\0') != std::string::npos)
            Fail(object, where, std::string("'") + key + "' holds a zero character");
        // Only whether the conversion succeeds matters; the result is dropped and the name stays
        // in UTF-8.
        try {
            (void)CLRCore::detail::Utf8ToAnsi(text);
        } catch (const std::invalid_argument&) {
            Fail(object, where,
                 std::string("'") + key +
                     "' holds a character that the game's 8-bit text "
                     "cannot store");
        }
        return text;
    }

    std::uint32_t UInt32(const Json& object, const char* key, const std::string& where) const {
        const Json& value = Field(object, key, where);
        // The parse stores -1 as a signed number and 1.0 as a float, so both are refused here. The
        // limit is tested on 64 bits, before narrowing: 4294967296 would otherwise become 0.
        if (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            Fail(object, where,
                 std::string("'") + key + "' must be an integer from 0 to 4294967295");
        return value.get<std::uint32_t>();
    }

    std::vector<std::uint8_t> Bytes(const Json& object, const char* key,
                                    const std::string& where) const {
        try {
            return Tool::DecodeBase64(Text(object, key, where), true);
        } catch (const std::invalid_argument&) {
            Fail(object, where, std::string("'") + key + "' is not base64");
        }
    }

    // `parent` is the object that holds the key and gives the offset when the key is not an object
    // itself.
    EntryKey Key(const Json& key, const Json& parent, const std::string& where) const {
        RequireObject(key, parent, where, {"name", "definition", "occurrence"});
        // Braced values are evaluated from left to right, so a bad name is reported before a bad
        // definition.
        EntryKey result{Name(key, "name", where), Name(key, "definition", where), 0};
        if (key.contains("occurrence"))
            result.Occurrence = UInt32(key, "occurrence", where);
        return result;
    }

    // Requires "after" to be present. Callers for which it is optional test for it first; Addition
    // does not, so an addition must state its place, if only as null.
    Placement Place(const Json& item, const std::string& where) const {
        const Json& after = Field(item, "after", where);
        if (after.is_null())
            return {};
        return {Key(after, item, where + ".after")};
    }

    EntryChange Change(const Json& item, const std::string& where) const {
        // The item is passed as its own parent: Read has already made sure that it is an object,
        // so this checks its keys.
        RequireObject(item, item, where,
                      {"change", "newName", "newDefinition", "newOccurrence", "after", "data"});
        // Indexing a constant object needs the key to exist; Read calls this only for items that
        // contain "change". Addition and Removal rely on the same test for their keys.
        EntryChange change{Key(item["change"], item, where + ".change"), {}, {}, {}, {}, {}};
        if (item.contains("newOccurrence"))
            change.NewOccurrence = UInt32(item, "newOccurrence", where);
        if (item.contains("newName"))
            change.Name = Name(item, "newName", where);
        if (item.contains("newDefinition"))
            change.Definition = Name(item, "newDefinition", where);
        if (item.contains("after"))
            change.Move = Place(item, where);
        if (item.contains("data")) {
            const Json& data = item["data"];
            if (!data.is_array())
                Fail(item, where, "'data' must be an array");
            for (std::size_t k = 0; k < data.size(); ++k) {
                const std::string at = where + ".data[" + std::to_string(k) + "]";
                const Json& range = data[k];
                RequireObject(range, item, at, {"offset", "before", "after"});
                ByteChange bytes{UInt32(range, "offset", at), Bytes(range, "before", at),
                                 Bytes(range, "after", at)};
                // Added in 64 bits: offset 4294967295 with one byte gives 4294967296 and is
                // refused, where a 32-bit sum would wrap to 0 and pass.
                if (bytes.Offset + std::uint64_t{bytes.Before.size()} >
                    std::numeric_limits<std::uint32_t>::max())
                    Fail(range, at, "the range passes 4 GiB");
                if (!change.Data.empty()) {
                    const ByteChange& last = change.Data.back();
                    // The end counts the bytes replaced, not those put in their place, so offsets
                    // refer to the data before the change.
                    const std::uint64_t end = last.Offset + std::uint64_t{last.Before.size()};
                    // After a range at 10 with 4 bytes before, the next may start at 14 but not at
                    // 13. An insertion at 10 has no bytes before and ends at 10, so the first test
                    // would let another range start there; the second refuses it, as the order of
                    // the two would be unclear.
                    if (bytes.Offset < end || (bytes.Offset == last.Offset && last.Before.empty()))
                        Fail(range, at,
                             "overlaps or precedes the change before it (changes must be in "
                             "ascending order, each after the end of the last)");
                }
                change.Data.push_back(std::move(bytes));
            }
        }
        // A new occurrence alone does not count as a change; it needs a new name, a new
        // definition, a move or data beside it. A move to null does count.
        if (!change.Name && !change.Definition && !change.Move && change.Data.empty())
            Fail(item, where, "changes nothing");
        return change;
    }

    EntryAddition Addition(const Json& item, const std::string& where) const {
        RequireObject(item, item, where, {"add", "after"});
        // Faults inside "add" are reported at the offset of that inner object, while a missing
        // "after" is reported at the item's.
        const Json& add = item["add"];
        const std::string at = where + ".add";
        RequireObject(add, item, at, {"name", "definition", "occurrence", "data"});
        EntryAddition addition{Name(add, "name", at), Name(add, "definition", at),
                               Bytes(add, "data", at), Place(item, where)};
        if (add.contains("occurrence"))
            addition.Occurrence = UInt32(add, "occurrence", at);
        return addition;
    }

    EntryRemoval Removal(const Json& item, const std::string& where) const {
        RequireObject(item, item, where, {"remove", "length", "crc32", "data", "after"});
        EntryRemoval removal{Key(item["remove"], item, where + ".remove"),
                             UInt32(item, "length", where),
                             UInt32(item, "crc32", where),
                             {},
                             {}};
        if (item.contains("data")) {
            removal.Data = Bytes(item, "data", where);
            // The order matters: the size is known to fit a signed 32-bit integer before it is
            // cast to one for the checksum, and the checksum is computed only when the length
            // agrees.
            if (removal.Data->size() != removal.Length ||
                removal.Data->size() > std::numeric_limits<std::int32_t>::max() ||
                Data::ZLib::CRC32(0, removal.Data->data(),
                                  static_cast<std::int32_t>(removal.Data->size())) != removal.Crc32)
                Fail(item, where, "'data' does not have the 'length' and 'crc32' given");
        }
        // Left unset when absent, so that a removal without a place is kept apart from one whose
        // place is null.
        if (item.contains("after"))
            removal.Place = Place(item, where);
        return removal;
    }

    /// Reads the patch out of `json`, releasing each change's part of it once read, so that
    /// the text's tree and the patch are not both held whole.
    Patch Read(Json& json) const {
        if (!json.is_object())
            CLRCore::detail::ThrowFormatError(m_Name, 0, "not a patch: the text is no object");
        const std::string top = "top level";
        // Tested before the unknown keys, so that a JSON file of another kind is told that it is
        // no patch instead of having its first field refused. The contains test also keeps
        // operator[] from adding a null member to this tree.
        if (!json.contains("format") || json["format"] != Patch::FormatName)
            Fail(json, top,
                 "not a definitions patch (no \"format\": \"" + std::string(Patch::FormatName) +
                     "\")");
        RequireObject(json, json, top, {"$schema", "format", "version", "platform", "changes"});
        const Json& version = Field(json, "version", top);
        // 1.0 is refused as no integer. An unsigned value too large for the signed type turns
        // negative in the conversion, and so fails the lower bound.
        if (!version.is_number_integer() || version.get<std::int64_t>() < 1 ||
            version.get<std::int64_t>() > Patch::FormatVersion)
            Fail(json, top,
                 "unsupported version " + version.dump() + " (this program reads 1 to " +
                     std::to_string(Patch::FormatVersion) + ")");
        Patch patch;
        // Optional: without it the platform stays as a new Patch sets it.
        if (json.contains("platform")) {
            patch.Platform = Text(json, "platform", top);
            if (patch.Platform != "pc" && patch.Platform != "xbox")
                Fail(json, top, "'platform' must be \"pc\" or \"xbox\"");
        }
        (void)Field(json, "changes", top);
        // Field above has reported a missing array but returns a constant reference, and releasing
        // the items needs one that can be changed.
        Json& changes = *json.find("changes");
        if (!changes.is_array())
            Fail(json, top, "'changes' must be an array");
        patch.Items.reserve(changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const std::string where = "changes[" + std::to_string(i) + "]";
            const Json& item = changes[i];
            // Reported at the top-level object, since an item that is no object has no offset.
            if (!item.is_object())
                Fail(json, where, "must be an object");
            // An item with two of these keys goes to the first that matches, whose RequireObject
            // then refuses the other key as unknown.
            if (item.contains("change"))
                patch.Items.emplace_back(Change(item, where));
            else if (item.contains("add"))
                patch.Items.emplace_back(Addition(item, where));
            else if (item.contains("remove"))
                patch.Items.emplace_back(Removal(item, where));
            else
                Fail(item, where, "must hold one of 'change', 'add' and 'remove'");
            // Frees the item's tree; the patch has its own copies by now. The element becomes null
            // instead of being erased, so later indices stay right. `item` refers to it and must
            // not be read after this.
            changes[i] = nullptr;
        }
        return patch;
    }

private:
    // A reference, so the path must outlive the Reader. FromJson and Load use a temporary Reader
    // within one statement, for which their own parameter suffices.
    const std::filesystem::path& m_Name;
};

/// Walks the text and counts the characters that the parse took: the parse asks for a
/// character at a time, so while it reports an object's start the count is just past the
/// brace. Over a pointer into text in memory, or over a stream read as it is parsed.
template <class Base> class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    CountingIterator(Base at, std::uint64_t* taken) : m_At(at), m_Taken(taken) {}
    reference operator*() const { return *m_At; }
    // The one place that counts. The postfix form goes through here too, so a step is not counted
    // twice.
    CountingIterator& operator++() {
        ++m_At;
        ++*m_Taken;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares positions alone, since both ends share one counter. Over a stream, two iterators
    // are equal when both or neither are at its end. The compiler derives != from this.
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.m_At == b.m_At;
    }

private:
    Base m_At;
    // Points to a counter outside the iterator, because the parser takes iterators by value: a
    // count kept inside would be advanced in the parser's copy and not be seen here.
    std::uint64_t* m_Taken;
};

/// Parses the text from `begin` to `end`, recording in each object the offset of its opening
/// brace. Throws CLRCore::FormatError naming `name` and the offset where the parse stopped.
template <class Base>
ParsedJson ParseTracked(Base begin, Base end, const std::filesystem::path& name) {
    std::uint64_t taken = 0;
    // The offsets of the objects still open, innermost last, so that an object that ends finds its
    // own at the back.
    std::vector<std::uint64_t> starts;
    const auto track = [&](int, ParsedJson::parse_event_t event, ParsedJson& parsed) {
        if (event == ParsedJson::parse_event_t::object_start) {
            // In {"a":{}} the outer object starts with one character taken, giving 0, and the
            // inner with six, giving 5.
            starts.push_back(taken - 1);
        } else if (event == ParsedJson::parse_event_t::object_end) {
            // Stored at the end of the object, when `parsed` holds its members; at the start there
            // is no finished object to add to. Coming last, it also replaces a member of the same
            // name from the text.
            parsed[kOffsetKey] = starts.back();
            starts.pop_back();
        }
        // False would drop the value from the tree.
        return true;
    };
    // parse_error derives from exception and has to be caught first, since it alone carries a byte
    // position; for the others the count of characters taken stands in.
    try {
        return ParsedJson::parse(CountingIterator<Base>(begin, &taken),
                                 CountingIterator<Base>(end, &taken), track);
    } catch (const ParsedJson::parse_error& error) {
        // The byte that the parse stopped at (counted from 1).
        CLRCore::detail::ThrowFormatError(name, error.byte > 0 ? error.byte - 1 : 0,
                                          std::string("not valid JSON: ") + error.what());
    } catch (const ParsedJson::exception& error) {
        // A number past the range of a double (1e999999): the parse stopped at the
        // character after it.
        CLRCore::detail::ThrowFormatError(name, taken > 0 ? taken - 1 : 0,
                                          std::string("not valid JSON: ") + error.what());
    }
}

} // namespace

void WriteJson(const Patch& patch, const std::function<void(std::string_view)>& write) {
    // Made and written an item at a time: the items' data are the bulk of it.
    // The schema's "$id": editors and validators find tools/schemas/definitions-patch.
    const Json head{{"$schema", "urn:morvane:schema:definitions-patch"},
                    {"format", Patch::FormatName},
                    {"version", Patch::FormatVersion},
                    {"platform", patch.Platform}};
    // Takes the number of items and a function that makes item i, so the JSON tree of one item,
    // with its base64, can go before the next is made.
    Tool::WriteWithArray(
        head, "changes", patch.Items.size(),
        [&](std::size_t i) {
            // Picks the ItemJson overload for the type that the item holds; a new item type needs
            // an overload of its own to compile.
            return std::visit([](const auto& value) { return ItemJson(value); }, patch.Items[i]);
        },
        write);
}

std::string ToJson(const Patch& patch) {
    std::string text;
    // Joins the pieces that WriteJson hands out, so both forms give the same text.
    WriteJson(patch, [&](std::string_view piece) { text += piece; });
    return text;
}

Patch FromJson(std::string_view text, const std::filesystem::path& name) {
    // Pointers mark both ends, so the text needs no terminating zero. The tree is not constant
    // because Read empties it as it goes.
    ParsedJson json = ParseTracked(text.data(), text.data() + text.size(), name);
    return Reader(name).Read(json);
}

Patch Load(const std::filesystem::path& path) {
    // Parsed as it is read: the text is never held whole beside its tree.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    // These iterators deliver the raw characters, spaces and line breaks included, and the file is
    // opened as binary, so the count of characters is an offset in bytes. The one made without a
    // stream marks the end.
    ParsedJson json =
        ParseTracked(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), path);
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::make_error_code(std::errc::io_error));
    return Reader(path).Read(json);
}

// If making or writing a piece throws, Commit is not reached and the file at `path` is not
// replaced.
void Save(const Patch& patch, const std::filesystem::path& path) {
    Tool::TextFileWriter file(path);
    WriteJson(patch, [&](std::string_view piece) { file.Write(piece); });
    file.Commit();
}

} // namespace Morvane::PatchFile
