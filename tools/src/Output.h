#pragma once

#include <Morvane/Tool/TextFile.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Tool {

/// JSON objects keep their keys in the order written, which reads better in listings.
using Json = nlohmann::ordered_json;

/// Writes `value` indented, then a line break. Text that is not valid UTF-8 (none should
/// reach here) is written with replacement characters rather than failing.
void PrintJson(std::ostream& out, const Json& value);

/// The identifier of the JSON Schema `name` (tools/schemas/NAME.schema.json, installed in
/// share/morvane/schemas): its "$id", "urn:morvane:schema:NAME".
std::string SchemaId(std::string_view name);

/// `value` (an object) with a first member "$schema" naming the schema `name` it follows.
Json WithSchema(Json value, std::string_view name);

/// Writes WithSchema(value, schema) as PrintJson does: how every JSON output of the tool
/// names its schema.
void PrintJson(std::ostream& out, const Json& value, std::string_view schema);

/// `value` as JSON, or null when absent.
Json OptionalText(const std::optional<std::string>& value);

/// "1 map", "2 maps".
std::string Count(std::size_t count, std::string_view noun);

/// "0x" and eight hexadecimal digits.
std::string Hex32(std::uint32_t value);

/// Parses a decimal or "0x" hexadecimal unsigned 32-bit number; throws std::invalid_argument.
std::uint32_t ParseUInt32(std::string_view text);

/// Lines of 16 bytes: offset, the bytes in hexadecimal, and their printable ASCII form.
void HexDump(std::ostream& out, std::span<const std::uint8_t> bytes);

/// Columns of text, each as wide as its widest cell; numeric columns align right.
class Table {
public:
    enum class Align { Left, Right };
    struct Column {
        std::string heading;
        Align align = Align::Left;
    };

    explicit Table(std::vector<Column> columns);
    /// Adds one row; it must have one cell per column.
    void Add(std::vector<std::string> cells);
    std::size_t RowCount() const { return m_Rows.size(); }
    /// Writes the heading line and the rows, each cell separated by two spaces.
    void Print(std::ostream& out) const;

private:
    std::vector<Column> m_Columns;
    std::vector<std::vector<std::string>> m_Rows;
};

} // namespace Morvane::Tool
