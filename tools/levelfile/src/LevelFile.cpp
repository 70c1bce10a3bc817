/*
 * Turns the levels of an archive into JSON text and applies such text, edited, back to the
 * archive. Writing goes through one buffer that is handed on in pieces: first the levels, then
 * fingerprints of the same levels. Reading runs the parser's callbacks through a state machine
 * that fills level objects and gathers problems, and any problem refuses the whole document before
 * the archive is touched. What was read is then either merged, by comparing the recorded
 * fingerprints with both the document and the archive, or applied directly when no fingerprints
 * were recorded. The merge first plans its changes and writes them at the end, so an unsettled
 * conflict leaves the archive as it was.
 */
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/Tool/Fingerprint.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace Morvane::LevelFile {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using CLRCore::detail::LoadLE;
using CLRCore::detail::StoreLE;
using STB::Flora;
using STB::FloraField;
using STB::Level;

namespace {

/// Problems past this many are counted, not listed.
constexpr std::size_t MaxListedProblems = 20;

// --- writing --------------------------------------------------------------------------

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    constexpr char Digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        // High half first, in lower case: 0x1F becomes "1f".
        out += Digits[byte >> 4];
        out += Digits[byte & 0xF];
    }
}

/// The shortest decimal form that reads back to the same float; a negative zero keeps its
/// sign (JSON's "-0" is an integer, which has none); NaN and infinities as their bits.
void AppendFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        char bits[16];
        const auto end =
            std::to_chars(bits, bits + sizeof bits, std::bit_cast<std::uint32_t>(value), 16).ptr;
        // The reader takes this form at exactly ten characters, so the digits are filled up to
        // eight. Positive infinity is written as "0x7f800000".
        out += "\"0x";
        out.append(8 - static_cast<std::size_t>(end - bits), '0');
        out.append(bits, end);
        out += '"';
        return;
    }
    // Both zeros compare equal to 0, so the sign bit has to be asked for separately. The point in
    // "-0.0" makes the parser report a floating-point number, which keeps the sign.
    if (value == 0 && std::signbit(value)) {
        out += "-0.0";
        return;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Writes one record as a JSON object without line breaks: the three ids as one array, then the
// other fields in the order of Flora::Fields(). DocumentReader looks for its keys in that same
// order first.
void AppendFlora(std::string& out, const Flora& flora) {
    const Flora::Record& record = flora.Bytes();
    out += "{\"graphics\": [";
    for (int k = 0; k < 3; ++k) {
        out += std::to_string(flora.GraphicsID(k));
        out += k < 2 ? ", " : "]";
    }
    for (const FloraField& field : Flora::Fields()) {
        if (field.m_At < 12)
            continue; // the graphics ids, above
        out += ", \"";
        out += field.m_Name;
        out += "\": ";
        switch (field.m_Kind) {
        case FloraField::Kind::U32:
            out += std::to_string(LoadLE<std::uint32_t>(record, field.m_At));
            break;
        case FloraField::Kind::F32:
            AppendFloat(out, LoadLE<float>(record, field.m_At));
            break;
        case FloraField::Kind::U8:
            out += std::to_string(record[field.m_At]);
            break;
        case FloraField::Kind::Bytes:
            out += '"';
            // Four bytes give the eight digits that DocumentReader::Field asks for.
            AppendHex(out, std::span(record).subspan(field.m_At, 4));
            out += '"';
            break;
        }
    }
    out += '}';
}

std::string Quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Text made a part at a time and handed on in pieces of about a MiB, so that no whole
/// document is held.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<void(std::string_view)>& write) : m_Write(write) {}
    // A copy would hold the same pending text and hand it on a second time.
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    /// The text not handed on yet, to append to.
    std::string& Out() { return m_Out; }
    /// Hands the text on once it is a piece's worth; called between parts.
    void Ready() {
        // Tested between parts and not inside them, so a piece can be longer than PieceSize by the
        // part that was added last.
        if (m_Out.size() >= PieceSize)
            Flush();
    }
    void Flush() {
        // The receiver is not called with an empty piece, for instance when the last Ready
        // happened to hand on everything.
        if (!m_Out.empty())
            m_Write(m_Out);
        // Emptied in place, because AppendLevel, AppendExported and Write keep the reference from
        // Out() across calls that may flush.
        m_Out.clear();
    }

private:
    static constexpr std::size_t PieceSize = 1 << 20;

    // A reference, not a copy: the function given to the constructor must outlive the writer.
    const std::function<void(std::string_view)>& m_Write;
    std::string m_Out;
};

// Appends one entry of "levels". Ready is called after each record, so a level with many records
// is handed on while it is being written; whatever is left after the last record stays in the
// buffer for the next part or for the Flush in Write.
void AppendLevel(PieceWriter& writer, const std::string& name, const Level& level) {
    std::string& out = writer.Out();
    out += "    {\n      \"name\": " + Quoted(name) + ",\n      \"fields\": \"";
    AppendHex(out, level.Fields());
    out += "\",\n      \"flora\": [";
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        // The separator goes before an item, since JSON allows no comma after the last one.
        out += i == 0 ? "\n        " : ",\n        ";
        AppendFlora(out, level.Flora(i));
        writer.Ready();
    }
    // With no records the bracket closes on the same line, giving "flora": [].
    out += level.FloraCount() > 0 ? "\n      ]\n    }" : "]\n    }";
}

// --- fingerprints ---------------------------------------------------------------------

/// The fingerprint of the level's block (Level::Block), made from the level's parts as they
/// are, without the copy of the whole block.
std::string BlockFingerprint(const Level& level) {
    // Where size_t has 64 bits, a negative count would turn into a value above the 32-bit limit
    // here and so take the branch below.
    const auto count = static_cast<std::size_t>(level.FloraCount());
    if (count > std::numeric_limits<std::uint32_t>::max())
        (void)level.Block(); // throws the std::length_error of a count that FloraCount cannot hold
    std::array<std::uint8_t, 4> floraCount{};
    StoreLE(std::span(floraCount), 0, static_cast<std::uint32_t>(count));
    Tool::Fingerprinter fingerprint;
    // The total length has to be known before the first byte, as AddBytes of the whole block would
    // add it. The parts then follow in the block's order: fields, the count in four little-endian
    // bytes, records. Another order would give other digits than earlier documents recorded, and
    // Merge would take unchanged levels for changed ones.
    fingerprint.BeginBytes(Level::BlockStartSize + count * Flora::RecordSize)
        .AddPiece(level.Fields())
        .AddPiece(floraCount);
    for (std::int32_t i = 0; i < level.FloraCount(); ++i)
        fingerprint.AddPiece(level.Flora(i).Bytes());
    return fingerprint.Text();
}

std::string FieldsFingerprint(const Level::BlockFields& fields) {
    return Tool::Fingerprinter().AddBytes(fields).Text();
}

std::string RecordFingerprint(const Flora& flora) {
    return Tool::Fingerprinter().AddBytes(flora.Bytes()).Text();
}

// One fingerprint of 16 digits per record, with nothing between them, so record i starts at
// character 16 * i: record 2 is characters 32 to 47. Kept compares the whole text first and cuts
// out single records only when it has to merge.
std::string RecordFingerprints(const Level& level) {
    std::string out;
    out.reserve(16 * static_cast<std::size_t>(level.FloraCount()));
    for (std::int32_t i = 0; i < level.FloraCount(); ++i)
        out += RecordFingerprint(level.Flora(i));
    return out;
}

void AppendExported(PieceWriter& writer, const std::string& name, const Level& level) {
    std::string& out = writer.Out();
    out += "    {\"name\": " + Quoted(name) + ", \"fingerprint\": \"" + BlockFingerprint(level) +
           "\", \"fields\": \"" + FieldsFingerprint(level.Fields()) + "\", \"records\": \"";
    // The same text as RecordFingerprints gives, but written straight to the buffer, so that a
    // piece may end between two fingerprints, inside the JSON string.
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        out += RecordFingerprint(level.Flora(i));
        writer.Ready();
    }
    out += "\"}";
}

// --- reading --------------------------------------------------------------------------

/// One level of the document, read.
struct ReadLevel {
    std::optional<std::string> name;
    // Kept apart from `level`, because a level without "fields" is no problem: the archive's
    // fields or zeros are put in later, by whoever uses the level.
    std::optional<Level::BlockFields> fields;
    // Receives the flora records while the document is parsed; its own fields are set after the
    // parse.
    Level level;
    // Tells "flora": [], a level with no records, from a level where the key is missing, which is
    // a problem.
    bool hasFlora = false;
};

/// A problem of the document: the level and record it concerns (-1 for none), the JSON path
/// below them and what is wrong.
struct Problem {
    // An index into the levels read. The -1 sorts ahead of every index, so problems of the
    // document as a whole are listed first.
    std::int64_t level = -1;
    std::int64_t record = -1;
    std::string path;
    std::string what;
};

/// What the export held of one level, as its document records it under "exported".
struct ExportedLevel {
    // The four texts are optional so that EndExported can tell which keys were absent. Once
    // ReadChecked has returned, all of them are set, and Merge reads them without asking.
    std::optional<std::string> name;
    std::optional<std::string> fingerprint; ///< of the block
    std::optional<std::string> fields;      ///< of the fields ahead of the flora
    std::optional<std::string> records;     ///< one fingerprint per flora record, end to end
};

/// The fields of a flora record that the document names, other than "graphics".
struct RecordField {
    const FloraField* field;
    std::string_view name;
    // The field's mark in m_Seen. Bit 0 belongs to "graphics", so the first field here has bit 1
    // (value 2), the second bit 2 (value 4). A 32-bit mask has room for 31 such fields.
    std::uint32_t bit;
};

/// Reads a document as it is parsed, with no tree of its values: each flora record goes
/// straight into its 64 bytes, so that a level of 100,000 records costs about what reading
/// its block with the record dumps does. Problems are gathered, not thrown.
class DocumentReader {
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    // Builds the table of keys that a record may hold besides "graphics". It keeps pointers to the
    // entries of Flora::Fields(), so those must stay in place as long as the reader is used.
    DocumentReader() {
        for (const FloraField& field : Flora::Fields())
            if (field.m_At >= 12) // the graphics ids are one member, "graphics"
                m_Fields.push_back({&field, field.m_Name,
                                    static_cast<std::uint32_t>(1u << (m_Fields.size() + 1))});
    }

    // One entry per item of "levels", even for an item that is no object, so that an index here is
    // the item's place in the document.
    std::vector<ReadLevel> m_Levels;
    std::vector<Problem> m_Problems;
    // Stays empty when the key is absent; the callers then take the document as not complete.
    std::optional<bool> m_Complete;
    // Set as soon as the array opens. An empty array therefore still leads Import to merge, with
    // every level of the document treated as added since the export.
    std::optional<std::vector<ExportedLevel>> m_Exported;
    // Set by the key and not by its value, so that a "levels" of the wrong kind is reported once,
    // not as missing too.
    bool m_SawLevels = false;

    // --- the SAX interface ---------------------------------------------------------

    bool null() { return Scalar(Value{Value::Kind::Null, "null"}); }
    bool boolean(bool value) {
        return Scalar(Value{Value::Kind::Boolean, value ? "true" : "false", 0, 0, value});
    }
    bool number_integer(std::int64_t value) {
        return Scalar(Value{Value::Kind::Integer, {}, value, 0});
    }
    bool number_unsigned(std::uint64_t value) {
        return Scalar(Value{Value::Kind::Unsigned, {}, 0, value});
    }
    bool number_float(double value, const std::string& text) {
        return Scalar(Value{Value::Kind::Float, text, 0, 0, false, value});
    }
    bool string(std::string& text) { return Scalar(Value{Value::Kind::String, std::move(text)}); }
    // JSON text has no binary values, but the parser's interface asks for this callback.
    bool binary(binary_t&) { return Scalar(Value{Value::Kind::Null, "binary"}); }

    // Opens the object that the slot expects, or skips it. Like the other value callbacks it
    // returns true after a problem too, so that the parse goes on and one import reports as many
    // problems as it can find.
    bool start_object(std::size_t) {
        if (Skipping())
            return Nest();
        switch (m_Slot) {
        case Slot::Document:
            m_State = State::Document;
            break;
        case Slot::Level:
            m_Levels.emplace_back();
            m_State = State::Level;
            break;
        case Slot::Record:
            // Cleared for each record, so that no byte, no mark of a seen key and no search
            // position carries over from the record before.
            m_Record = {};
            m_Seen = 0;
            m_NextField = 0;
            m_State = State::Record;
            break;
        case Slot::ExportedItem:
            m_Exported->emplace_back();
            m_State = State::ExportedItem;
            break;
        default:
            Mistyped("an object");
            return Nest();
        }
        return true;
    }

    bool end_object() {
        if (m_Skip > 0)
            return Unnest();
        switch (m_State) {
        case State::Record:
            // Runs while the state is still Record, because NoteHere picks the level and record of
            // a problem by the state.
            EndRecord();
            m_State = State::Flora;
            m_Slot = Slot::Record;
            break;
        case State::Level:
            EndLevel();
            m_State = State::Levels;
            m_Slot = Slot::Level;
            break;
        case State::ExportedItem:
            EndExported();
            m_State = State::Exported;
            m_Slot = Slot::ExportedItem;
            break;
        case State::Document:
            if (!m_SawLevels)
                Note(-1, -1, "/levels", "missing");
            m_State = State::Done;
            break;
        default:
            break;
        }
        return true;
    }

    bool start_array(std::size_t) {
        if (Skipping())
            return Nest();
        switch (m_Slot) {
        case Slot::Levels:
            m_State = State::Levels;
            m_Slot = Slot::Level;
            return true;
        case Slot::Flora:
            m_State = State::Flora;
            m_Slot = Slot::Record;
            // Marks the array itself, whether or not any item follows.
            Current().hasFlora = true;
            return true;
        case Slot::Graphics:
            m_State = State::Graphics;
            m_Graphics = 0;
            m_Slot = Slot::GraphicsId;
            return true;
        case Slot::Exported:
            m_State = State::Exported;
            m_Exported.emplace();
            m_Slot = Slot::ExportedItem;
            return true;
        default:
            Mistyped("an array");
            return Nest();
        }
    }

    bool end_array() {
        if (m_Skip > 0)
            return Unnest();
        switch (m_State) {
        case State::Levels:
        case State::Exported:
            m_State = State::Document;
            break;
        case State::Flora:
            m_State = State::Level;
            break;
        case State::Graphics:
            // m_Graphics counts the refused items too. So [1, "x", 3] gives one problem, for its
            // second item, while [1, 2] gives one for the count.
            if (m_Graphics != 3)
                NoteHere("/graphics",
                         "must be an array of 3 graphics ids, not " + std::to_string(m_Graphics));
            m_State = State::Record;
            break;
        default:
            break;
        }
        // Back in an object, where a key has to come before the next value.
        m_Slot = Slot::None;
        return true;
    }

    bool key(std::string& key) {
        // Keys inside a skipped value must not touch m_Slot or m_Key, nor be reported: the unknown
        // or mistyped value around them has been noted already.
        if (m_Skip > 0)
            return true;
        m_Key = key;
        m_Slot = Slot::Unknown;
        switch (m_State) {
        case State::Document:
            if (key == "$schema")
                m_Slot = Slot::Schema;
            else if (key == "file")
                m_Slot = Slot::File;
            else if (key == "complete")
                m_Slot = Slot::Complete;
            else if (key == "levels")
                m_Slot = Slot::Levels, m_SawLevels = true;
            else if (key == "exported")
                m_Slot = Slot::Exported;
            break;
        case State::ExportedItem:
            if (key == "name")
                m_Slot = Slot::ExportedName;
            else if (key == "fingerprint")
                m_Slot = Slot::ExportedFingerprint;
            else if (key == "fields")
                m_Slot = Slot::ExportedFields;
            else if (key == "records")
                m_Slot = Slot::ExportedRecords;
            break;
        case State::Level:
            if (key == "name")
                m_Slot = Slot::Name;
            else if (key == "fields")
                m_Slot = Slot::Fields;
            else if (key == "flora")
                m_Slot = Slot::Flora;
            break;
        case State::Record:
            if (key == "graphics") {
                m_Slot = Slot::Graphics;
                // Marked by the key, whatever its value turns out to be, so that a mistyped value
                // is not reported as missing as well.
                m_Seen |= 1;
                break;
            }
            // Looked for from the field after the last one: Export writes them in order.
            for (std::size_t n = 0; n < m_Fields.size(); ++n) {
                // With ten fields and the last match at 3, the search tries 4, 5 and so on to 9,
                // then 0 to 3. A record in the written order matches at the first try, and any
                // other order still finds its field. The remainder also brings a position just
                // past the end back to 0.
                const std::size_t at = (m_NextField + n) % m_Fields.size();
                if (key == m_Fields[at].name) {
                    m_Slot = Slot::Field;
                    m_Field = &m_Fields[at];
                    m_Seen |= m_Field->bit;
                    m_NextField = at + 1;
                    break;
                }
            }
            break;
        default:
            break;
        }
        if (m_Slot == Slot::Unknown) {
            NoteHere("/" + key, "unknown field");
            // The flag is used up by the next value: Scalar clears it for a plain value, Nest for
            // an object or array.
            ++m_Unknown; // its value, however deep, is skipped
        }
        return true;
    }

    // The one callback that returns false, which ends the parse. Problems noted up to then are
    // kept and reported together with this one.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        Note(-1, -1, "", std::string("not valid JSON: ") + error.what());
        return false;
    }

private:
    // The object or array being read. Each kind of container has a single possible parent, so
    // closing one tells which state to go back to and no stack is needed: Graphics returns to
    // Record, Record to Flora, Flora to Level.
    enum class State {
        Start,
        Document,
        Levels,
        Level,
        Flora,
        Record,
        Graphics,
        Exported,
        ExportedItem,
        Done
    };
    /// What the next value is.
    enum class Slot {
        Document,
        None,
        Unknown,
        Schema,
        File,
        Complete,
        Levels,
        Level,
        Name,
        Fields,
        Flora,
        Record,
        Graphics,
        GraphicsId,
        Field,
        Exported,
        ExportedItem,
        ExportedName,
        ExportedFingerprint,
        ExportedFields,
        ExportedRecords
    };

    // One shape for every plain value, so that the callbacks can share Scalar. `kind` tells which
    // member holds the value; the others keep their defaults.
    struct Value {
        enum class Kind { Null, Boolean, Integer, Unsigned, Float, String } kind;
        std::string text; ///< a float's as written, a string's, or a word
        std::int64_t integer = 0;
        std::uint64_t unsignedValue = 0;
        bool truth = false;
        double real = 0; ///< a float's value

        std::string Shown() const {
            switch (kind) {
            case Kind::Integer:
                return std::to_string(integer);
            case Kind::Unsigned:
                return std::to_string(unsignedValue);
            case Kind::String: {
                std::string quoted =
                    Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
                // Up to 40 bytes, quotes included, are shown whole. A longer text is cut to 37 and
                // three dots, 40 in all, so that a mistyped hexadecimal text does not fill the
                // message.
                return quoted.size() > 40 ? quoted.substr(0, 37) + "..." : quoted;
            }
            default:
                return text;
            }
        }
    };

    bool Skipping() const { return m_Skip > 0 || m_Unknown > 0; }

    /// Enters an object or array whose content is skipped.
    bool Nest() {
        if (m_Unknown > 0) {
            m_Unknown = 0;
        }
        // From here the depth alone decides what is skipped. For an unknown key with the value
        // [{}], m_Skip goes 1, 2, 1, 0, and the key after it is read normally.
        ++m_Skip;
        return true;
    }
    bool Unnest() {
        // Only the outermost end closes the value; an inner one is still part of it. m_State has
        // not moved while skipping, so AfterValue finds the container that the value stood in.
        if (--m_Skip == 0)
            AfterValue();
        return true;
    }

    /// After a value: the next one in an array is another item.
    void AfterValue() {
        switch (m_State) {
        case State::Levels:
            m_Slot = Slot::Level;
            break;
        case State::Flora:
            m_Slot = Slot::Record;
            break;
        case State::Graphics:
            m_Slot = Slot::GraphicsId;
            break;
        case State::Exported:
            m_Slot = Slot::ExportedItem;
            break;
        default:
            m_Slot = Slot::None;
            break;
        }
    }

    ReadLevel& Current() { return m_Levels.back(); }
    // The level added last, which is the one being read; -1 before the first, which a Problem
    // takes as no level.
    std::int64_t LevelIndex() const { return static_cast<std::int64_t>(m_Levels.size()) - 1; }
    // A record is added to its level when its object ends, so until then the count of records is
    // the index of the one being read.
    std::int64_t RecordIndex() const {
        return static_cast<std::int64_t>(m_Levels.back().level.FloraCount());
    }

    void Note(std::int64_t level, std::int64_t record, std::string path, std::string what) {
        m_Problems.push_back({level, record, std::move(path), std::move(what)});
    }

    /// Notes a problem at `below` the object being read.
    void NoteHere(const std::string& below, const std::string& what) {
        switch (m_State) {
        case State::Document:
            Note(-1, -1, below, what);
            break;
        case State::Level:
        case State::Levels:
            Note(LevelIndex(), -1, below, what);
            break;
        case State::Record:
        case State::Flora:
        case State::Graphics:
            Note(LevelIndex(), RecordIndex(), below, what);
            break;
        case State::Exported:
        case State::ExportedItem:
            // The place goes into the path and `level` stays -1, because Problem::level indexes
            // the items of "levels", not those of "exported".
            Note(-1, -1, "/exported/" + std::to_string(m_Exported->size() - 1) + below, what);
            break;
        default:
            Note(-1, -1, below, what);
            break;
        }
    }

    /// The path of the value in the slot, below the object being read.
    std::string SlotPath() const {
        // Items of "levels", "flora" and "exported" add nothing here: their indices are put in
        // front by ProblemLines, NoteHere or Mistyped.
        switch (m_Slot) {
        case Slot::Level:
            return "";
        case Slot::Record:
            return "";
        case Slot::GraphicsId:
            return "/graphics/" + std::to_string(m_Graphics);
        case Slot::Document:
        case Slot::ExportedItem:
            return "";
        default:
            return "/" + m_Key;
        }
    }

    /// A value of the wrong kind for its slot, whose content is then skipped.
    void Mistyped(const std::string& kind) {
        // Serves objects, arrays and plain values alike. When the value is an object or array, the
        // caller enters it with Nest afterwards; the slot is left as it is until AfterValue.
        std::string expected;
        switch (m_Slot) {
        case Slot::Document:
        case Slot::Level:
        case Slot::Record:
        case Slot::ExportedItem:
            expected = "an object";
            break;
        case Slot::Levels:
        case Slot::Flora:
        case Slot::Graphics:
        case Slot::Exported:
            expected = "an array";
            break;
        case Slot::Complete:
            expected = "true or false";
            break;
        case Slot::GraphicsId:
        case Slot::Field:
            Typed(kind);
            return;
        default:
            expected = "a string";
            break;
        }
        if (m_Slot == Slot::ExportedItem) {
            // An empty item holds the place, so that later items keep their numbers. EndExported
            // does not run for it, so its absent texts are not reported as well.
            m_Exported->emplace_back();
            Note(-1, -1, "/exported/" + std::to_string(m_Exported->size() - 1),
                 "must be " + expected + ", not " + kind);
            return;
        }
        if (m_Slot == Slot::Level || m_Slot == Slot::Record) {
            // An item that is no object: counted, so that later items keep their indices.
            if (m_Slot == Slot::Level)
                m_Levels.emplace_back();
            else
                Current().level.AddFlora(Flora());
            // The empty record was added just above, so its own index is now one less than the
            // count.
            const std::int64_t record = m_Slot == Slot::Record ? RecordIndex() - 1 : -1;
            Note(LevelIndex(), record, "", "must be " + expected + ", not " + kind);
            return;
        }
        NoteHere(SlotPath(), "must be " + expected + ", not " + kind);
    }

    /// What a numeric slot's value must be.
    void Typed(const std::string& shown) {
        if (m_Slot == Slot::GraphicsId) {
            // Counted although refused, so that the next id is reported under its own index and
            // the count at the end of the array is right.
            ++m_Graphics;
            NoteHere("/graphics/" + std::to_string(m_Graphics - 1),
                     "must be an integer from 0 to 4294967295, not " + shown);
            return;
        }
        const FloraField& field = *m_Field->field;
        std::string range;
        switch (field.m_Kind) {
        case FloraField::Kind::U32:
            range = "an integer from 0 to 4294967295";
            break;
        case FloraField::Kind::U8:
            range = "an integer from 0 to 255";
            break;
        case FloraField::Kind::F32:
            range = "a number or \"0x\" and 8 hexadecimal digits";
            break;
        case FloraField::Kind::Bytes:
            range = "8 hexadecimal digits (4 bytes)";
            break;
        }
        NoteHere("/" + m_Key, "must be " + range + ", not " + shown);
    }

    // Takes every plain value. Skipped content is dropped first, then the value of an unknown key;
    // after that the slot decides.
    bool Scalar(Value value) {
        if (m_Skip > 0)
            return true;
        if (m_Unknown > 0) {
            m_Unknown = 0;
            AfterValue();
            return true;
        }
        switch (m_Slot) {
        case Slot::Schema:
            // Checked where the key is present; its absence is not reported.
            if (value.kind != Value::Kind::String || value.text != SchemaId)
                NoteHere("/$schema", std::string("must be \"") + SchemaId + "\"");
            break;
        case Slot::File:
            // Checked for its kind and then dropped: nothing that reads the document uses it.
            if (value.kind != Value::Kind::String)
                NoteHere("/file", "must be a string, not " + value.Shown());
            break;
        case Slot::Complete:
            if (value.kind == Value::Kind::Boolean)
                m_Complete = value.truth;
            else
                NoteHere("/complete", "must be true or false, not " + value.Shown());
            break;
        case Slot::Name:
            if (value.kind == Value::Kind::String)
                Current().name = std::move(value.text);
            else
                NoteHere("/name", "must be a string, not " + value.Shown());
            break;
        case Slot::Fields: {
            // Decoded into a local array, because Hex may have written some bytes before it meets
            // a wrong digit. The level's fields stay unset in that case.
            Level::BlockFields fields{};
            if (value.kind == Value::Kind::String && Hex(value.text, std::span(fields)))
                Current().fields = fields;
            else
                NoteHere("/fields", "must be " + std::to_string(2 * Level::BlockFieldsSize) +
                                        " hexadecimal digits (" +
                                        std::to_string(Level::BlockFieldsSize) + " bytes), not " +
                                        value.Shown());
            break;
        }
        case Slot::GraphicsId:
            // The limit of three also keeps the store below inside the first 12 bytes of the
            // record, ahead of the other fields.
            if (m_Graphics >= 3 || value.kind != Value::Kind::Unsigned ||
                value.unsignedValue > std::numeric_limits<std::uint32_t>::max()) {
                Typed(value.Shown());
                break;
            }
            // Ids go to bytes 0, 4 and 8: for the third one m_Graphics is 2, and it is 3
            // afterwards.
            StoreLE(std::span(m_Record), 4 * m_Graphics++,
                    static_cast<std::uint32_t>(value.unsignedValue));
            break;
        case Slot::Field:
            Field(value);
            break;
        case Slot::ExportedName:
        case Slot::ExportedFingerprint:
        case Slot::ExportedFields:
        case Slot::ExportedRecords:
            ExportedText(value);
            break;
        case Slot::Document:
        case Slot::Level:
        case Slot::Record:
        case Slot::Levels:
        case Slot::Flora:
        case Slot::Graphics:
        case Slot::Exported:
        case Slot::ExportedItem:
            Mistyped(value.kind == Value::Kind::Null ? "null" : value.Shown());
            break;
        default:
            break;
        }
        // Comes after the switch, because Typed and Mistyped still read the slot to word their
        // message.
        AfterValue();
        return true;
    }

    // Stores one named field at its offset in the record. After a problem the bytes keep their
    // zeros, which does no harm, since the document is refused.
    void Field(const Value& value) {
        const FloraField& field = *m_Field->field;
        switch (field.m_Kind) {
        case FloraField::Kind::U32:
        case FloraField::Kind::U8: {
            const std::uint64_t high = field.m_Kind == FloraField::Kind::U8
                                           ? 255
                                           : std::numeric_limits<std::uint32_t>::max();
            // The parser reports an integer without a minus sign as unsigned, so the kind alone
            // turns away -1, and 1.0 as well. The limit turns away 256 in a one-byte field.
            if (value.kind != Value::Kind::Unsigned || value.unsignedValue > high)
                return Typed(value.Shown());
            if (field.m_Kind == FloraField::Kind::U8)
                m_Record[field.m_At] = static_cast<std::uint8_t>(value.unsignedValue);
            else
                StoreLE(std::span(m_Record), field.m_At,
                        static_cast<std::uint32_t>(value.unsignedValue));
            return;
        }
        case FloraField::Kind::F32: {
            float number = 0;
            if (!Float(value, number))
                return;
            StoreLE(std::span(m_Record), field.m_At, number);
            return;
        }
        case FloraField::Kind::Bytes: {
            std::array<std::uint8_t, 4> bytes{};
            if (value.kind != Value::Kind::String || !Hex(value.text, std::span(bytes)))
                return Typed(value.Shown());
            // The bytes go in as they were written, in the same order, with no swap.
            std::copy(bytes.begin(), bytes.end(), m_Record.begin() + field.m_At);
            return;
        }
        }
    }

    /// A float: a number read straight to 32 bits (the shortest form that Export writes
    /// reads back to the same bits), or "0x" and the bits' eight hexadecimal digits.
    bool Float(const Value& value, float& number) {
        switch (value.kind) {
        // Whole numbers are numbers here too: Export writes 1.0 as "1", which the parser reports
        // as an integer.
        case Value::Kind::Integer:
            number = static_cast<float>(value.integer);
            return true;
        case Value::Kind::Unsigned:
            number = static_cast<float>(value.unsignedValue);
            return true;
        case Value::Kind::Float:
            number = static_cast<float>(value.real);
            // A number such as 1e39 fits a double but not a float, and becomes infinite in the
            // cast. An infinity that is meant has to be given in the "0x" form.
            if (!std::isfinite(number)) {
                NoteHere("/" + m_Key, "beyond the range of a 32-bit float: " + value.text);
                return false;
            }
            number = WrittenAs(number, value.text);
            return true;
        case Value::Kind::String: {
            const std::string& text = value.text;
            std::uint32_t bits = 0;
            // The fixed size rules out shorter digit groups, and the check that reading stopped at
            // the end rules out text such as "0x7f80000g". Finite values may be given this way
            // too: "0x3f800000" is 1.0.
            if (text.size() == 10 && text.starts_with("0x")) {
                const auto [stop, error] =
                    std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
                if (error == std::errc() && stop == text.data() + text.size()) {
                    number = std::bit_cast<float>(bits);
                    return true;
                }
            }
            break;
        }
        default:
            break;
        }
        Typed(value.Shown());
        return false;
    }

    /// The float whose shortest form is `text` (as Export writes it), when the one nearest
    /// to the number's double is not: rounding twice, decimal to double to float, can miss.
    /// Otherwise the nearest one.
    static float WrittenAs(float nearest, const std::string& text) {
        // Must write the number exactly as AppendFloat does, since the comparison is between
        // texts.
        const auto writes = [&](float candidate) {
            char shortest[32];
            const auto end = std::to_chars(shortest, shortest + sizeof shortest, candidate).ptr;
            return std::string_view(shortest, end) == text;
        };
        if (writes(nearest))
            return nearest;
        // The double may fall just on the middle between two floats, where the cast picks one by
        // its last bit and not by the decimal text. The float meant is then the one next to it, so
        // a single step either way is enough.
        for (const float neighbour :
             {std::nextafter(nearest, -std::numeric_limits<float>::infinity()),
              std::nextafter(nearest, std::numeric_limits<float>::infinity())})
            if (writes(neighbour))
                return neighbour;
        // Reached by numbers that are not in their shortest form, such as 1.50 typed by hand or
        // the "-0.0" of AppendFloat, for which the nearest float is the right one.
        return nearest;
    }

    template <std::size_t N>
    static bool Hex(const std::string& text, std::span<std::uint8_t, N> out) {
        // Checked first, so that every pair of digits read below lies inside the text.
        if (text.size() != 2 * N)
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            const char* const from = text.data() + 2 * i;
            const auto [stop, error] = std::from_chars(from, from + 2, out[i], 16);
            // Both tests are needed: for "1g" from_chars succeeds with the value 1 and stops after
            // one character. Capital digits are accepted as well as small ones.
            if (error != std::errc() || stop != from + 2)
                return false;
        }
        return true;
    }

    void EndRecord() {
        if ((m_Seen & 1) == 0)
            NoteHere("/graphics", "missing");
        for (const RecordField& field : m_Fields)
            if ((m_Seen & field.bit) == 0)
                NoteHere(std::string("/") + field.field->m_Name, "missing");
        // Added after the checks above, because adding raises the count that NoteHere uses as the
        // index of this record. It is added even with problems, to keep the indices of the records
        // after it.
        Flora flora;
        flora.SetBytes(m_Record);
        Current().level.AddFlora(flora);
    }

    /// A text of an "exported" item: the name, or fingerprints of 16 hexadecimal digits each.
    void ExportedText(Value& value) {
        ExportedLevel& item = m_Exported->back();
        const bool isName = m_Slot == Slot::ExportedName;
        // Small letters only, unlike Hex: Merge compares fingerprints as text with what
        // Fingerprinter writes, so capitals would look like a change.
        const bool hex = value.kind == Value::Kind::String &&
                         std::all_of(value.text.begin(), value.text.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        const std::size_t size = value.text.size();
        // The records text may be empty, for a level without flora; the other two fingerprints
        // need exactly 16 digits, so an empty text is refused there.
        if (isName ? value.kind != Value::Kind::String
                   : !hex || (m_Slot == Slot::ExportedRecords ? size % 16 != 0 : size != 16)) {
            NoteHere("/" + m_Key,
                     isName ? "must be a string, not " + value.Shown()
                     : m_Slot == Slot::ExportedRecords
                         ? "must be 16 hexadecimal digits per flora record, not " + value.Shown()
                         : "must be 16 hexadecimal digits, not " + value.Shown());
            value.text.clear(); // present, so not missing too; the document is refused
        }
        (isName                                ? item.name
         : m_Slot == Slot::ExportedFingerprint ? item.fingerprint
         : m_Slot == Slot::ExportedFields      ? item.fields
                                               : item.records) = std::move(value.text);
    }

    void EndExported() {
        const ExportedLevel& item = m_Exported->back();
        for (const auto& [field, value] :
             {std::pair{"/name", &item.name}, std::pair{"/fingerprint", &item.fingerprint},
              std::pair{"/fields", &item.fields}, std::pair{"/records", &item.records}})
            if (!*value)
                NoteHere(field, "missing");
    }

    void EndLevel() {
        // "fields" is not asked for, because a level may leave it out.
        if (!Current().name)
            NoteHere("/name", "missing");
        if (!Current().hasFlora)
            NoteHere("/flora", "missing");
    }

    std::vector<RecordField> m_Fields;
    State m_State = State::Start;
    Slot m_Slot = Slot::Document;
    std::string m_Key;
    // Points into m_Fields, which gets no more entries after the constructor. Set by key()
    // together with the slot Field, and read for that slot.
    const RecordField* m_Field = nullptr;
    std::size_t m_NextField = 0;
    Flora::Record m_Record{};
    // The keys met in the current record, one bit each; EndRecord reports those whose bit is
    // missing.
    std::uint32_t m_Seen = 0;
    std::size_t m_Graphics = 0;
    std::size_t m_Skip = 0;    ///< depth inside a value that is skipped
    std::size_t m_Unknown = 0; ///< a value of an unknown field comes next
};

/// The problems as lines naming the document, the level (by index and name) and the record.
std::vector<std::string> ProblemLines(const std::vector<Problem>& problems,
                                      const std::vector<ReadLevel>& levels, const fs::path& name) {
    std::vector<std::string> lines;
    for (const Problem& problem : problems) {
        // With 23 problems this gives 20 lines and then "... and 3 more problems".
        if (lines.size() == MaxListedProblems) {
            lines.push_back("... and " + std::to_string(problems.size() - MaxListedProblems) +
                            " more problems");
            break;
        }
        std::string where;
        std::string path;
        if (problem.level >= 0) {
            const ReadLevel& level = levels[static_cast<std::size_t>(problem.level)];
            where = "level " + std::to_string(problem.level);
            if (level.name)
                where += " \"" + BBB::detail::EscapeControls(*level.name) + "\"";
            path = "/levels/" + std::to_string(problem.level);
            if (problem.record >= 0) {
                where += ", flora record " + std::to_string(problem.record);
                path += "/flora/" + std::to_string(problem.record);
            }
            where += ": ";
        }
        path += problem.path;
        // A line from a record reads, after the document's name: level 2 "Harbour", flora record
        // 5: /levels/2/flora/5/graphics: missing. A problem of the document itself can have an
        // empty path, shown as "/".
        lines.push_back(name.string() + ": " + where + (path.empty() ? "/" : path) + ": " +
                        problem.what);
    }
    return lines;
}
/// The document's levels merged into the archive as it is now, by what the export held of
/// each (see Import).
class Merge {
public:
    // Made for a single Run: the result and the plan build up in members and are not reset.
    Merge(STB::STBWriter& archive, Preference prefer) : m_Archive(archive), m_Prefer(prefer) {
        m_Result.m_Merged = true;
    }

    /// Plans the levels of the document and, for a complete one, the removal of the levels
    /// that it lacks; applies the plan unless a conflict is left unsettled.
    ImportResult Run(std::vector<ReadLevel>& levels, const std::vector<ExportedLevel>& exported,
                     bool complete) {
        // Names are matched in lower case throughout. The map points into `exported`, which has to
        // stay unchanged while Run uses it.
        std::map<std::string, const ExportedLevel*> exportedByKey;
        for (const ExportedLevel& item : exported)
            exportedByKey.emplace(CLRCore::detail::Lower(*item.name), &item);
        std::set<std::string> inDocument;
        for (ReadLevel& level : levels) {
            const std::string key = CLRCore::detail::Lower(*level.name);
            inDocument.insert(key);
            const auto found = exportedByKey.find(key);
            if (found == exportedByKey.end())
                Added(level);
            else
                Kept(level, *found->second);
        }
        // Goes through the exported items and not through the archive, so a level added to the
        // archive since the export is not considered and stays. In a document that is not
        // complete, a level it lacks means nothing.
        if (complete)
            for (const ExportedLevel& item : exported)
                if (!inDocument.contains(CLRCore::detail::Lower(*item.name)))
                    Removed(item);
        // The lists hold what was planned, and none of it happens now, so they are emptied. The
        // conflicts stay in the result for the caller to show.
        if (m_Result.Unsettled()) {
            m_Result.m_Changed.clear();
            m_Result.m_Added.clear();
            m_Result.m_Removed.clear();
            return m_Result;
        }
        // The first write to the archive. Until here every level was compared with the archive as
        // it stood before the import, and stopping cost nothing.
        for (const auto& [levelName, level] : m_Sets)
            m_Archive.SetLevel(levelName, level);
        for (const std::string& levelName : m_Removals)
            m_Archive.RemoveLevel(levelName);
        return m_Result;
    }

private:
    bool TakesDocument() const { return m_Prefer == Preference::Document; }

    void Set(const std::string& levelName, const Level& level, bool existed) {
        (existed ? m_Result.m_Changed : m_Result.m_Added).push_back(levelName);
        // Stores a copy, since the merged level that Kept passes is a local of its own.
        m_Sets.emplace_back(levelName, level);
    }

    /// A conflict over the whole level, settled for the document by `take`.
    template <class Take> void Clash(const std::string& levelName, std::string what, Take take) {
        // Any preference settles the conflict, but only Document has something to plan: with
        // Archive the level is left as it is, and with None the conflict stays open and holds back
        // the whole import.
        m_Result.m_Conflicts.push_back(
            {levelName, {}, false, std::move(what), m_Prefer != Preference::None});
        if (TakesDocument())
            take();
    }

    /// A level that the export did not hold: new in the document.
    void Added(ReadLevel& level) {
        const std::unique_ptr<Level> existing = m_Archive.GetLevel(*level.name);
        // Filled in before the comparison below, which looks at whole levels: without it, a
        // document that leaves out "fields" would differ from the archive by zeros that nobody
        // wrote.
        level.level.SetFields(level.fields ? *level.fields
                              : existing   ? existing->Fields()
                                           : Level::BlockFields{});
        if (!existing)
            return Set(*level.name, level.level, false);
        // Happens when the same document is imported a second time.
        if (*existing == level.level) {
            ++m_Result.m_AlreadyApplied;
            return;
        }
        Clash(*level.name,
              "added in the document, and to the archive since the export with other content",
              [&] { Set(*level.name, level.level, true); });
    }

    /// A level that the export held: what the document changed in it since, applied.
    void Kept(ReadLevel& level, const ExportedLevel& was) {
        const std::string records = RecordFingerprints(level.level);
        // A level without "fields" says nothing about them, so they count as unchanged.
        const bool fieldsChanged = level.fields && FieldsFingerprint(*level.fields) != *was.fields;
        // Comparing the joined texts also notices records added or removed, since the length
        // differs then.
        if (!fieldsChanged && records == *was.records)
            return; // left alone in the document
        const std::unique_ptr<Level> existing = m_Archive.GetLevel(*level.name);
        if (!existing) {
            level.level.SetFields(level.fields ? *level.fields : Level::BlockFields{});
            return Clash(*level.name,
                         "changed in the document, and removed from the archive since the export",
                         [&] { Set(*level.name, level.level, false); });
        }
        level.level.SetFields(level.fields ? *level.fields : existing->Fields());
        // Both sides hold the same content, however they came to it, so there is nothing to
        // settle. Tested before the fingerprints, because the archive has usually changed since
        // the export in this case.
        if (*existing == level.level) {
            ++m_Result.m_AlreadyApplied;
            return;
        }
        // The archive still has the level as it was exported, so nothing can be lost by taking the
        // document's level whole, even with another count of records.
        if (BlockFingerprint(*existing) == *was.fingerprint)
            return Set(*level.name, level.level, true); // changed in the document only
        // A text of 48 digits means that three records were exported.
        const std::size_t count = was.records->size() / 16;
        // Records are matched by position, which has a meaning only while no side has added or
        // removed any. If either count differs, the conflict covers the whole level.
        if (static_cast<std::size_t>(level.level.FloraCount()) != count ||
            static_cast<std::size_t>(existing->FloraCount()) != count)
            return Clash(*level.name,
                         "changed both in the archive since the export and in the document, "
                         "with flora records added or removed on one side",
                         [&] { Set(*level.name, level.level, true); });

        // Both sides kept the records, by position: each part from the side that changed it.
        Level merged = *existing;
        LevelConflict clash{*level.name, {}, false, {}, m_Prefer != Preference::None};
        if (fieldsChanged && existing->Fields() != *level.fields) {
            // A conflict only if the archive's fields differ from the exported ones as well;
            // otherwise the document alone changed them and its fields are taken.
            clash.m_Fields = FieldsFingerprint(existing->Fields()) != *was.fields;
            if (!clash.m_Fields || TakesDocument())
                merged.SetFields(*level.fields);
        }
        // Say A, B, C were exported, the document has A, X, Y and the archive P, B, Q. Record 0
        // stays P, since the document left it alone; record 1 becomes X; record 2 is a conflict,
        // which ends as Y when the document is preferred and stays Q otherwise.
        for (std::int32_t i = 0; i < level.level.FloraCount(); ++i) {
            const std::string_view exportedRecord =
                std::string_view(*was.records).substr(16 * static_cast<std::size_t>(i), 16);
            if (std::string_view(records).substr(16 * static_cast<std::size_t>(i), 16) ==
                    exportedRecord ||
                level.level.Flora(i) == existing->Flora(i))
                continue;
            // The document changed this record, as the test above found; if the archive's no
            // longer matches the export either, both did, and to different values.
            if (RecordFingerprint(existing->Flora(i)) != exportedRecord) {
                clash.m_Records.push_back(i);
                if (!TakesDocument())
                    continue;
            }
            merged.Flora(i) = level.level.Flora(i);
        }
        // One conflict for the level, listing all its clashing parts, however many there are.
        if (clash.m_Fields || !clash.m_Records.empty()) {
            clash.m_What = "changed both in the archive since the export and in the document";
            m_Result.m_Conflicts.push_back(std::move(clash));
        }
        // When every change of the document lost to the archive, nothing differs, and the level
        // must not be reported as changed.
        if (merged != *existing)
            Set(*level.name, merged, true);
    }

    /// A level that the export held and a complete document lacks: removed by the user.
    void Removed(const ExportedLevel& was) {
        const std::unique_ptr<Level> existing = m_Archive.GetLevel(*was.name);
        // Gone from the archive already, as after a second import of the same document.
        if (!existing) {
            ++m_Result.m_AlreadyApplied;
            return;
        }
        // Plans the removal. Shared by the plain case and by a conflict that is settled for the
        // document.
        const auto remove = [&] {
            m_Result.m_Removed.push_back(*was.name);
            m_Removals.push_back(*was.name);
        };
        if (BlockFingerprint(*existing) == *was.fingerprint)
            return remove();
        Clash(*was.name, "removed in the document, and changed in the archive since the export",
              remove);
    }

    STB::STBWriter& m_Archive;
    const Preference m_Prefer;
    ImportResult m_Result;
    std::vector<std::pair<std::string, Level>> m_Sets;
    std::vector<std::string> m_Removals;
};

/// Reads the document `text` into `read`; throws ImportError listing its problems.
void ReadChecked(DocumentReader& read, std::string_view text, const fs::path& name) {
    // The returned flag is not needed: a failed parse has left a problem in the list, and that
    // refuses the document below.
    nlohmann::json::sax_parse(text.begin(), text.end(), &read);
    // The level names, once all is read: each one the table holds, one entry per level.
    std::vector<ReadLevel>& levels = read.m_Levels;
    std::map<std::string, std::size_t> byKey;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Reported while parsing, as a missing or mistyped name or an item that is no object.
        if (!levels[i].name)
            continue;
        const auto index = static_cast<std::int64_t>(i);
        try {
            STB::STBWriter::CheckLevelName(*levels[i].name);
            // emplace keeps the first holder of a name. With "Harbour" as level 0 and "HARBOUR" as
            // level 3, the problem is put on level 3 and names level 0.
            const auto added = byKey.emplace(CLRCore::detail::Lower(*levels[i].name), i);
            if (!added.second)
                read.m_Problems.push_back({index, -1, "/name",
                                           "names the level of level " +
                                               std::to_string(added.first->second) +
                                               " (letter case ignored): one entry per level"});
        } catch (const std::invalid_argument& error) {
            read.m_Problems.push_back({index, -1, "/name", error.what()});
        }
    }
    if (read.m_Exported) {
        // Merge looks items up by name and its map keeps the first of a name, so a second one
        // would not be found there.
        std::set<std::string> exportedKeys;
        for (std::size_t i = 0; i < read.m_Exported->size(); ++i) {
            const std::optional<std::string>& exportedName = (*read.m_Exported)[i].name;
            if (exportedName && !exportedKeys.insert(CLRCore::detail::Lower(*exportedName)).second)
                read.m_Problems.push_back({-1, -1, "/exported/" + std::to_string(i) + "/name",
                                           "names a level exported before it (letter case "
                                           "ignored): one item per level"});
        }
    }
    // Past this point each level has a name and each exported item its four texts, which is what
    // lets the callers dereference them unchecked.
    if (!read.m_Problems.empty()) {
        // The name problems were added after the parse; sorting moves them to the other problems
        // of their level. Being stable, it leaves problems of one level and record in the order in
        // which they were found.
        std::stable_sort(read.m_Problems.begin(), read.m_Problems.end(),
                         [](const Problem& a, const Problem& b) {
                             return std::pair(a.level, a.record) < std::pair(b.level, b.record);
                         });
        const std::size_t count = read.m_Problems.size();
        throw ImportError(name.string() + ": " + std::to_string(count) +
                              (count == 1 ? " problem" : " problems") + "; nothing written",
                          ProblemLines(read.m_Problems, levels, name));
    }
}

/// A level to write, by the name that the document gives it.
struct NamedLevel {
    std::string name;
    // Not owned: the level has to live until Write returns.
    const Level* level;
};

/// The document of `levels`, with what it holds of each under "exported", handed to `write`
/// a piece at a time.
void Write(const std::vector<NamedLevel>& levels, const std::string& shown, bool complete,
           const std::function<void(std::string_view)>& write) {
    // Goes over the levels twice, since "exported" follows "levels" in the text, so the levels
    // must not change in between.
    PieceWriter writer(write);
    std::string& out = writer.Out();
    out += "{\n  \"$schema\": " + Quoted(SchemaId) + ",\n  \"file\": " + Quoted(shown) +
           ",\n  \"complete\": " + (complete ? "true" : "false") + ",\n  \"levels\": [";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        AppendLevel(writer, levels[i].name, *levels[i].level);
    }
    // What the document held of each level, so that an import applies only what was changed
    // in it since.
    out += levels.empty() ? "],\n  \"exported\": [" : "\n  ],\n  \"exported\": [";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        AppendExported(writer, levels[i].name, *levels[i].level);
    }
    out += levels.empty() ? "]\n}\n" : "\n  ]\n}\n";
    // Hands on the rest, which is usually less than a full piece; without it the end of the
    // document would be lost.
    writer.Flush();
}

/// What `write` is given, as one text.
std::string
Collected(const std::function<void(const std::function<void(std::string_view)>&)>& make) {
    std::string text;
    // Each piece is copied at once, because it is a view of the writer's buffer, which is emptied
    // after the call.
    make([&](std::string_view piece) { text += piece; });
    return text;
}

} // namespace

void Export(const STB::STBWriter& archive, const std::vector<std::string>& names,
            const std::string& shown, const std::function<void(std::string_view)>& write) {
    const std::vector<std::string> all = archive.LevelNames();
    std::vector<std::string> chosen;
    if (names.empty()) {
        chosen = all;
    } else {
        // Maps the lower-case name to the archive's own spelling, which is what the document then
        // shows. The pointers refer to `all`, which outlives the map.
        std::map<std::string, const std::string*> byKey;
        for (const std::string& name : all)
            byKey.emplace(CLRCore::detail::Lower(name), &name);
        std::set<std::string> taken;
        for (const std::string& name : names) {
            const std::string key = CLRCore::detail::Lower(name);
            const auto found = byKey.find(key);
            if (found == byKey.end())
                throw std::out_of_range(shown + ": no level named '" +
                                        BBB::detail::EscapeControls(name) + "'");
            // A name given twice, even in different letter case, is exported once, at its first
            // place.
            if (taken.insert(key).second)
                chosen.push_back(*found->second);
        }
    }
    // Owns the levels until Write is done. As the vector holds pointers, the levels do not move
    // when it grows, and `levels` can refer to them.
    std::vector<std::unique_ptr<Level>> held;
    std::vector<NamedLevel> levels;
    for (const std::string& level : chosen) {
        held.push_back(archive.GetLevel(level));
        levels.push_back({level, held.back().get()});
    }
    // Complete only when no names were given; naming every level of the archive does not count as
    // such.
    Write(levels, shown, names.empty(), write);
}

std::string Export(const STB::STBWriter& archive, const std::vector<std::string>& names,
                   const std::string& shown) {
    return Collected([&](const auto& write) { Export(archive, names, shown, write); });
}

std::string WithFingerprints(std::string_view text, const fs::path& name) {
    DocumentReader read;
    ReadChecked(read, text, name);
    std::vector<NamedLevel> levels;
    for (ReadLevel& level : read.m_Levels) {
        // A level without "fields" is written with those of a newly made level.
        if (level.fields)
            level.level.SetFields(*level.fields);
        levels.push_back({*level.name, &level.level});
    }
    return Collected([&](const auto& write) {
        // The new "file" is `name`, since the reader does not keep the old one. Fingerprints that
        // the text already recorded are not used either: they are made again from its present
        // content.
        Write(levels, name.string(), read.m_Complete.value_or(false), write);
    });
}

ImportResult Import(STB::STBWriter& archive, std::string_view text, const fs::path& name,
                    Preference prefer) {
    DocumentReader read;
    // Throws before the archive is read or changed, if the document has any problem.
    ReadChecked(read, text, name);
    std::vector<ReadLevel>& levels = read.m_Levels;
    // Nothing is refused from here on.
    if (read.m_Exported)
        return Merge(archive, prefer)
            .Run(levels, *read.m_Exported, read.m_Complete.value_or(false));
    // An earlier version's document, as it stands: every level is set, then the missing ones
    // removed.
    ImportResult result;
    for (ReadLevel& level : levels) {
        const std::unique_ptr<Level> existing = archive.GetLevel(*level.name);
        level.level.SetFields(level.fields ? *level.fields
                              : existing   ? existing->Fields()
                                           : Level::BlockFields{});
        // An equal level is passed over and not counted: m_AlreadyApplied stays 0 for a document
        // applied as it stands.
        if (existing && *existing == level.level)
            continue;
        (existing ? result.m_Changed : result.m_Added).push_back(*level.name);
        archive.SetLevel(*level.name, level.level);
    }
    if (read.m_Complete.value_or(false)) {
        // With no record of what was exported, a level added to the archive since then looks the
        // same as one deleted from the document, and is removed too.
        std::set<std::string> kept;
        for (const ReadLevel& level : levels)
            kept.insert(CLRCore::detail::Lower(*level.name));
        for (const std::string& level : archive.LevelNames())
            if (!kept.contains(CLRCore::detail::Lower(level))) {
                archive.RemoveLevel(level);
                result.m_Removed.push_back(level);
            }
    }
    return result;
}

} // namespace Morvane::LevelFile
