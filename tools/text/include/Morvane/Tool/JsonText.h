#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// Writes, through `write` (called with pieces of text), what `head.dump(2)` gives (then a
/// line break) once its last member, `key`, holds the array of `count` items that `item(i)`
/// makes, made and written one item at a time: a listing of a whole database or patch never
/// holds the items' tree or all of its text. Text that is not valid UTF-8 is written with
/// replacement characters. `Json` is an nlohmann JSON type that keeps its keys in order.
template <class Json, class Item, class Write>
void WriteWithArray(Json head, std::string_view key, std::size_t count, Item item, Write write) {
    const auto dump = [](const Json& value) {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    };
    head[std::string(key)] = Json::array();
    std::string text = dump(head);
    // The head ends with `"key": []` and its closing brace.
    constexpr std::string_view emptyTail = "[]\n}";
    if (count == 0 || !text.ends_with(emptyTail)) {
        write(text + "\n");
        return;
    }
    text.resize(text.size() - emptyTail.size());
    write(text + "[\n");
    for (std::size_t i = 0; i < count; ++i) {
        // One level deeper than alone: JSON text holds no raw line break inside a string.
        const std::string itemText = dump(item(i));
        text = "    ";
        for (const char c : itemText) {
            text += c;
            if (c == '\n')
                text += "    ";
        }
        text += i + 1 < count ? ",\n" : "\n";
        write(text);
    }
    write("  ]\n}\n");
}

} // namespace Morvane::Tool
