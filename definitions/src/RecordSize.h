#pragma once

#include <Morvane/BIN/BINFile.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Morvane::BIN::detail {

/// The bytes of the record that a save writes for an entry: its data, and on the Xbox also
/// its 8-bit name of `nameLength` bytes and the name's zero.
inline std::uint64_t RecordSize(bool xbox, std::size_t nameLength, std::uint64_t dataLength) {
    return dataLength + (xbox ? std::uint64_t{nameLength} + 1 : 0);
}

/// Throws std::length_error from `operation` when a record of `size` bytes is more than a
/// save writes, naming the entry by its position `id` in `file` (-1 when the file does not
/// hold it; `added` for an entry still to be added to `file`) and its name.
inline void RequireWritableRecord(std::uint64_t size, std::string_view operation, std::int32_t id,
                                  const std::string& name, const BINFile* file,
                                  bool added = false) {
    if (size <= BINFile::MaxRecordSize)
        return;
    std::string entry = added ? "new entry" : "entry";
    if (id >= 0)
        entry.append(" ").append(std::to_string(id));
    entry += id >= 0 ? " (\"" + name + "\")" : " \"" + name + "\"";
    if (file && (id >= 0 || added) && file->OriginalFileName())
        entry += " of " + file->OriginalFileName()->string();
    throw std::length_error(std::string(operation) + ": " + entry + " would need a record of " +
                            std::to_string(size) + " bytes, more than the " +
                            std::to_string(BINFile::MaxRecordSize) + " that a save writes");
}

} // namespace Morvane::BIN::detail
