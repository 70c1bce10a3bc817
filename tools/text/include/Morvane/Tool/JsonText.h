#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// Writes, through `write` (called with pieces of text), what `dump(2)` gives for an object
/// (then a line break) whose first members are those of `head` and whose last members are
/// arrays, each made and written one item at a time: a listing of a whole database or
/// patch never holds the items' tree or all of its text. Text that is not valid UTF-8 is
/// written with replacement characters. `Json` is an nlohmann JSON type that keeps its
/// keys in order; `head` holds at least one member.
template <class Json, class Write> class JsonObjectWriter {
public:
    JsonObjectWriter(const Json& head, Write write) : m_Write(std::move(write)) {
        std::string text = Dump(head);
        // "{\n  ...\n}": the closing brace comes once the arrays are written.
        text.resize(text.size() - 2);
        m_Write(text);
    }

    /// The member `key`: the array of `count` items that `item(i)` makes.
    template <class Item> void Array(std::string_view key, std::size_t count, Item item) {
        m_Write(",\n  " + Dump(Json(std::string(key))) + ": ");
        if (count == 0) {
            m_Write("[]");
            return;
        }
        m_Write("[\n");
        for (std::size_t i = 0; i < count; ++i) {
            // Two levels deeper than alone: JSON text holds no raw line break in a string.
            const std::string itemText = Dump(item(i));
            std::string text = "    ";
            for (const char c : itemText) {
                text += c;
                if (c == '\n')
                    text += "    ";
            }
            text += i + 1 < count ? ",\n" : "\n";
            m_Write(text);
        }
        m_Write("  ]");
    }

    void Close() { m_Write("\n}\n"); }

private:
    static std::string Dump(const Json& value) {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    }

    Write m_Write;
};

/// The object of `head`'s members and last the array `key` of `count` items that `item(i)`
/// makes, written as JsonObjectWriter writes it.
template <class Json, class Item, class Write>
void WriteWithArray(const Json& head, std::string_view key, std::size_t count, Item item,
                    Write write) {
    JsonObjectWriter<Json, Write> object(head, std::move(write));
    object.Array(key, count, std::move(item));
    object.Close();
}

} // namespace Morvane::Tool
