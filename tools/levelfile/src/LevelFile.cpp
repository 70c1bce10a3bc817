#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/LevelFile/LevelFile.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
        out += "\"0x";
        out.append(8 - static_cast<std::size_t>(end - bits), '0');
        out.append(bits, end);
        out += '"';
        return;
    }
    if (value == 0 && std::signbit(value)) {
        out += "-0.0";
        return;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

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

void AppendLevel(std::string& out, const std::string& name, const Level& level) {
    out += "    {\n      \"name\": " + Quoted(name) + ",\n      \"fields\": \"";
    AppendHex(out, level.Fields());
    out += "\",\n      \"flora\": [";
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        out += i == 0 ? "\n        " : ",\n        ";
        AppendFlora(out, level.Flora(i));
    }
    out += level.FloraCount() > 0 ? "\n      ]\n    }" : "]\n    }";
}

// --- reading --------------------------------------------------------------------------

/// Reads the values of one document, gathering its problems.
class DocumentReader {
public:
    explicit DocumentReader(const fs::path& name) : m_Name(name) {}

    /// Notes a problem at `path`, the level and record named by `where`.
    void Note(const std::string& where, const std::string& path, const std::string& what) {
        ++m_Count;
        if (m_Problems.size() < MaxListedProblems)
            m_Problems.push_back(m_Name.string() + ": " + (where.empty() ? "" : where + ": ") +
                                 (path.empty() ? "/" : path) + ": " + what);
    }

    /// Throws the gathered problems, if any.
    void ThrowIfAny() const {
        if (m_Count == 0)
            return;
        std::vector<std::string> problems = m_Problems;
        if (m_Count > problems.size())
            problems.push_back("... and " + std::to_string(m_Count - problems.size()) +
                               " more problems");
        throw ImportError(m_Name.string() + ": " + std::to_string(m_Count) +
                              (m_Count == 1 ? " problem" : " problems") + "; nothing written",
                          std::move(problems));
    }

    /// Notes every member of `object` that is not in `known`; false for no object.
    bool Object(const Json& object, const std::string& where, const std::string& path,
                std::initializer_list<std::string_view> known) {
        if (!object.is_object()) {
            Note(where, path, "must be an object, not " + std::string(object.type_name()));
            return false;
        }
        for (auto item = object.begin(); item != object.end(); ++item) {
            bool listed = false;
            for (const std::string_view name : known)
                listed = listed || name == item.key();
            if (!listed)
                Note(where, path + "/" + item.key(), "unknown field");
        }
        return true;
    }

    /// The member `key`, or null after noting it missing.
    const Json* Member(const Json& object, const std::string& where, const std::string& path,
                       const char* key) {
        const auto found = object.find(key);
        if (found != object.end())
            return &*found;
        Note(where, path + "/" + key, "missing");
        return nullptr;
    }

    std::uint32_t Unsigned(const Json& value, const std::string& where, const std::string& path,
                           std::uint32_t high) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= high)
            return static_cast<std::uint32_t>(value.get<std::uint64_t>());
        Note(where, path,
             "must be an integer from 0 to " + std::to_string(high) + ", not " + Shown(value));
        return 0;
    }

    /// A float: a number, or "0x" and the bits' eight hexadecimal digits.
    float Float(const Json& value, const std::string& where, const std::string& path) {
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            std::uint32_t bits = 0;
            if (text.size() == 10 && text.starts_with("0x")) {
                const auto [end, error] =
                    std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
                if (error == std::errc() && end == text.data() + text.size())
                    return std::bit_cast<float>(bits);
            }
            Note(where, path,
                 "must be a number or \"0x\" and 8 hexadecimal digits, not " + Shown(value));
            return 0;
        }
        if (!value.is_number()) {
            Note(where, path, "must be a number, not " + Shown(value));
            return 0;
        }
        const double number = value.get<double>();
        const auto single = static_cast<float>(number);
        if (!std::isfinite(single)) {
            Note(where, path, "beyond the range of a 32-bit float: " + Shown(value));
            return 0;
        }
        return Nearest(single, number);
    }

    template <std::size_t N>
    void Hex(const Json& value, const std::string& where, const std::string& path,
             std::span<std::uint8_t, N> out) {
        if (value.is_string() && value.get_ref<const std::string&>().size() == 2 * N) {
            const std::string& text = value.get_ref<const std::string&>();
            bool good = true;
            for (std::size_t i = 0; i < N && good; ++i) {
                const auto [end, error] =
                    std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
                good = error == std::errc() && end == text.data() + 2 * i + 2;
            }
            if (good)
                return;
        }
        Note(where, path,
             "must be " + std::to_string(2 * N) + " hexadecimal digits (" + std::to_string(N) +
                 " bytes), not " + Shown(value));
    }

    static std::string Shown(const Json& value) {
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    }

private:
    /// The float whose shortest decimal form reads as `number` (what Export wrote), else the
    /// float nearest to it.
    static float Nearest(float single, double number) {
        if (static_cast<double>(single) == number)
            return single;
        const auto readsAs = [&](float candidate) {
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, candidate).ptr;
            double back = 0;
            std::from_chars(text, end, back);
            return back == number;
        };
        if (readsAs(single))
            return single;
        for (const float neighbour :
             {std::nextafter(single, -std::numeric_limits<float>::infinity()),
              std::nextafter(single, std::numeric_limits<float>::infinity())})
            if (readsAs(neighbour))
                return neighbour;
        return single;
    }

    const fs::path& m_Name;
    std::vector<std::string> m_Problems;
    std::size_t m_Count = 0;
};

/// One level of the document, read.
struct ReadLevel {
    std::string name;
    std::optional<Level::BlockFields> fields;
    Level level;
};

void ReadFlora(DocumentReader& read, const Json& item, const std::string& where,
               const std::string& path, Level& level) {
    static const std::initializer_list<std::string_view> known = {
        "graphics", "x",  "y",    "u1", "unused24", "rx", "ry", "rz",      "mx",
        "my",       "ns", "type", "u2", "u3",       "u4", "u5", "unused60"};
    Flora::Record record{};
    if (read.Object(item, where, path, known)) {
        if (const Json* graphics = read.Member(item, where, path, "graphics")) {
            if (!graphics->is_array() || graphics->size() != 3)
                read.Note(where, path + "/graphics",
                          "must be an array of 3 graphics ids, not " +
                              DocumentReader::Shown(*graphics));
            else
                for (std::size_t k = 0; k < 3; ++k)
                    StoreLE(std::span(record), 4 * k,
                            read.Unsigned((*graphics)[k], where,
                                          path + "/graphics/" + std::to_string(k),
                                          std::numeric_limits<std::uint32_t>::max()));
        }
        for (const FloraField& field : Flora::Fields()) {
            if (field.m_At < 12)
                continue;
            const Json* value = read.Member(item, where, path, field.m_Name);
            if (value == nullptr)
                continue;
            const std::string at = path + "/" + field.m_Name;
            switch (field.m_Kind) {
            case FloraField::Kind::U32:
                StoreLE(
                    std::span(record), field.m_At,
                    read.Unsigned(*value, where, at, std::numeric_limits<std::uint32_t>::max()));
                break;
            case FloraField::Kind::F32:
                StoreLE(std::span(record), field.m_At, read.Float(*value, where, at));
                break;
            case FloraField::Kind::U8:
                record[field.m_At] =
                    static_cast<std::uint8_t>(read.Unsigned(*value, where, at, 255));
                break;
            case FloraField::Kind::Bytes:
                read.Hex(*value, where, at, std::span(record).subspan(field.m_At).first<4>());
                break;
            }
        }
    }
    Flora flora;
    flora.SetBytes(record);
    level.AddFlora(flora);
}

} // namespace

std::string Export(const STB::STBWriter& archive, const std::vector<std::string>& names,
                   const std::string& shown) {
    const std::vector<std::string> all = archive.LevelNames();
    std::vector<std::string> chosen;
    if (names.empty()) {
        chosen = all;
    } else {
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
            if (taken.insert(key).second)
                chosen.push_back(*found->second);
        }
    }
    std::string out = "{\n  \"$schema\": " + Quoted(SchemaId) + ",\n  \"file\": " + Quoted(shown) +
                      ",\n  \"complete\": " + (names.empty() ? "true" : "false") +
                      ",\n  \"levels\": [";
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        AppendLevel(out, chosen[i], *archive.GetLevel(chosen[i]));
    }
    out += chosen.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

ImportResult Import(STB::STBWriter& archive, std::string_view text, const fs::path& name) {
    DocumentReader read(name);
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) { // a syntax error, or a number past a double's
        read.Note("", "", std::string("not valid JSON: ") + error.what());
        read.ThrowIfAny();
    }
    bool complete = false;
    std::vector<ReadLevel> levels;
    if (read.Object(document, "", "", {"$schema", "file", "complete", "levels"})) {
        if (const auto schema = document.find("$schema");
            schema != document.end() && *schema != SchemaId)
            read.Note("", "/$schema", std::string("must be \"") + SchemaId + "\"");
        if (const auto file = document.find("file"); file != document.end() && !file->is_string())
            read.Note("", "/file", "must be a string, not " + DocumentReader::Shown(*file));
        if (const auto found = document.find("complete"); found != document.end()) {
            if (found->is_boolean())
                complete = found->get<bool>();
            else
                read.Note("", "/complete",
                          "must be true or false, not " + DocumentReader::Shown(*found));
        }
        const Json* list = read.Member(document, "", "", "levels");
        if (list != nullptr && !list->is_array())
            read.Note("", "/levels", "must be an array, not " + std::string(list->type_name()));
        else if (list != nullptr)
            levels.resize(list->size());
        std::map<std::string, std::size_t> byKey;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Json& entry = (*list)[i];
            const std::string path = "/levels/" + std::to_string(i);
            std::string where = "level " + std::to_string(i);
            if (!entry.is_object()) {
                read.Object(entry, where, path, {});
                continue;
            }
            ReadLevel& level = levels[i];
            if (const Json* levelName = read.Member(entry, where, path, "name")) {
                if (!levelName->is_string()) {
                    read.Note(where, path + "/name",
                              "must be a string, not " + DocumentReader::Shown(*levelName));
                } else {
                    level.name = levelName->get<std::string>();
                    where += " \"" + BBB::detail::EscapeControls(level.name) + "\"";
                    try {
                        STB::STBWriter::CheckLevelName(level.name);
                        const auto [at, added] =
                            byKey.emplace(CLRCore::detail::Lower(level.name), i);
                        if (!added)
                            read.Note(where, path + "/name",
                                      "names the level of level " + std::to_string(at->second) +
                                          " (letter case ignored): one entry per level");
                    } catch (const std::invalid_argument& error) {
                        read.Note(where, path + "/name", error.what());
                    }
                }
            }
            read.Object(entry, where, path, {"name", "fields", "flora"});
            if (const auto fields = entry.find("fields"); fields != entry.end()) {
                Level::BlockFields bytes{};
                read.Hex(*fields, where, path + "/fields", std::span(bytes));
                level.fields = bytes;
            }
            const Json* flora = read.Member(entry, where, path, "flora");
            if (flora == nullptr)
                continue;
            if (!flora->is_array()) {
                read.Note(where, path + "/flora",
                          "must be an array, not " + std::string(flora->type_name()));
                continue;
            }
            if (flora->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                read.Note(where, path + "/flora", "holds more flora than a level can");
            for (std::size_t j = 0; j < flora->size(); ++j)
                ReadFlora(read, (*flora)[j], where + ", flora record " + std::to_string(j),
                          path + "/flora/" + std::to_string(j), level.level);
        }
    }
    read.ThrowIfAny();

    // Nothing is refused from here on: every level is set, then the missing ones removed.
    ImportResult result;
    std::set<std::string> named;
    for (ReadLevel& level : levels) {
        named.insert(CLRCore::detail::Lower(level.name));
        const std::unique_ptr<Level> existing = archive.GetLevel(level.name);
        level.level.SetFields(level.fields ? *level.fields
                              : existing   ? existing->Fields()
                                           : Level::BlockFields{});
        if (existing && *existing == level.level)
            continue;
        (existing ? result.m_Changed : result.m_Added).push_back(level.name);
        archive.SetLevel(level.name, level.level);
    }
    if (complete)
        for (const std::string& level : archive.LevelNames())
            if (!named.contains(CLRCore::detail::Lower(level))) {
                archive.RemoveLevel(level);
                result.m_Removed.push_back(level);
            }
    return result;
}

} // namespace Morvane::LevelFile
