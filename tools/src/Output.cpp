/*
 * Turns values into the text that the tool's commands print: JSON naming its schema, counts,
 * hexadecimal numbers, byte dumps and aligned tables. The PrintJson that takes a schema goes
 * through WithSchema, which puts the name in front, and then to the plain PrintJson. A Table only
 * gathers rows in Add and works out its widths in Print, because a later row can still widen a
 * column. Apart from the rows a Table holds, nothing is kept between calls.
 */
#include "Output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace Morvane::Tool {

void PrintJson(std::ostream& out, const Json& value) {
    out << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string SchemaId(std::string_view name) {
    return "urn:morvane:schema:" + std::string(name);
}

Json WithSchema(Json value, std::string_view name) {
    // Json keeps insertion order, so "$schema" must be set before the members are moved in to come
    // out first.
    Json named = Json::object();
    named["$schema"] = SchemaId(name);
    for (auto& [key, member] : value.items())
        named[key] = std::move(member); // a large document is moved, not copied
    return named;
}

void PrintJson(std::ostream& out, const Json& value, std::string_view schema) {
    PrintJson(out, WithSchema(value, schema));
}

Json OptionalText(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Only appends an s, so the noun must form its plural that way; 0 takes the plural too.
std::string Count(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string Hex32(std::uint32_t value) {
    // Ten characters and the terminating null fit with room to spare.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::uint32_t ParseUInt32(std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    // The prefix counts only when something follows it: 0x1F becomes 31, while a bare 0x stays
    // decimal, stops at the x and is refused below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // std::from_chars stops at the first character it cannot use, so 12ab would pass as 12 without
    // the test of `end`. 4294967296 fails through `error` as out of range, and a sign is not
    // accepted.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw std::invalid_argument(
            "'" + std::string(text) +
            "' is not an unsigned 32-bit number (decimal or 0x hexadecimal)");
    return value;
}

void HexDump(std::ostream& out, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kPerLine = 16;
    char cell[32];
    for (std::size_t line = 0; line < bytes.size(); line += kPerLine) {
        std::snprintf(cell, sizeof cell, "%08zX ", line);
        out << cell;
        std::string printable;
        for (std::size_t i = 0; i < kPerLine; ++i) {
            if (i == kPerLine / 2)
                out << ' ';
            // Missing cells of a short last line become blanks, which keeps the printable column
            // in place: 20 bytes give a second line at 00000010 with 4 bytes and 12 blank cells.
            if (line + i < bytes.size()) {
                const std::uint8_t byte = bytes[line + i];
                std::snprintf(cell, sizeof cell, " %02X", byte);
                out << cell;
                printable += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                out << "   ";
            }
        }
        out << "  |" << printable << "|\n";
    }
}

namespace {
// Display width of UTF-8 text: one column per character, continuation bytes not counted.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
} // namespace

Table::Table(std::vector<Column> columns) : m_Columns(std::move(columns)) {}

void Table::Add(std::vector<std::string> cells) {
    // Print uses a cell's position as index into the widths and columns, so a row of another
    // length must not get in.
    if (cells.size() != m_Columns.size())
        throw std::logic_error("Table::Add: wrong number of cells");
    m_Rows.push_back(std::move(cells));
}

void Table::Print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    for (const auto& column : m_Columns)
        widths.push_back(Width(column.heading));
    for (const auto& row : m_Rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));

    const auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // The subtraction cannot wrap below zero, since widths[i] is the maximum over the
            // headings and all rows printed here.
            const std::string padding(widths[i] - Width(cells[i]), ' ');
            if (i > 0)
                line += "  ";
            if (m_Columns[i].align == Align::Right)
                line += padding + cells[i];
            else if (i + 1 < cells.size())
                line += cells[i] + padding;
            else
                line += cells[i]; // no trailing blanks
        }
        out << line << '\n';
    };
    std::vector<std::string> headings;
    for (const auto& column : m_Columns)
        headings.push_back(column.heading);
    printRow(headings);
    for (const auto& row : m_Rows)
        printRow(row);
}

} // namespace Morvane::Tool
