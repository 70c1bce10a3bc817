#pragma once

#include <Morvane/BIN/Export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::BIN {

class BINFile;

namespace detail {
struct ConstructionKey;
struct FileLink;
} // namespace detail

/// One entry of the definitions file: a name, the name of its definition and data bytes
/// that the library carries without interpreting them. Entries are handed out as
/// std::shared_ptr and are compared by identity. An entry that its file no longer holds
/// (removed, or left behind by a later Load) stays fully usable and reports ID -1; once its
/// file is destroyed it also reports IsXBox false.
class MORVANE_BIN_API BINEntry {
public:
    /// For the library: an entry of the file behind `link` at position `index`, whose data
    /// are the `length` bytes at `data`, kept alive by `owner` (not copied). The definition
    /// text is shared with the other entries of that definition.
    BINEntry(const detail::ConstructionKey&, std::shared_ptr<detail::FileLink> link,
             std::int32_t index, std::shared_ptr<const std::string> definition, std::string name,
             std::uint32_t nameEnum, std::shared_ptr<std::uint8_t> data, std::int32_t length);
    ~BINEntry();
    BINEntry(const BINEntry&) = delete;
    BINEntry& operator=(const BINEntry&) = delete;

    /// A copy of the data bytes (changing it does not change the entry).
    std::vector<std::uint8_t> Data() const;
    /// Replaces the data with a copy of `data` and marks the entry modified. Throws
    /// std::length_error naming the entry, changing nothing, for data that no save can
    /// write: a record (the data, and on the Xbox the name and its zero) of more than
    /// BINFile::MaxRecordSize bytes.
    void SetData(const std::vector<std::uint8_t>& data);
    /// Replaces the data with a copy of the `length` bytes at `data` (which may be null
    /// when `length` is 0) and marks the entry modified. Throws std::length_error naming
    /// the entry, changing nothing, as the other overload does.
    void SetData(const std::uint8_t* data, std::uint32_t length);
    /// The entry's own data bytes, not a copy: valid until the data are next replaced or
    /// the entry is destroyed. Writing through it does not mark the entry modified.
    std::uint8_t* GetData() { return m_Data.get(); }
    const std::uint8_t* GetData() const { return m_Data.get(); }
    /// Number of data bytes.
    std::int32_t Length() const { return m_Length; }

    /// The name; empty for an entry without a name.
    const std::string& Name() const { return m_Name; }
    /// Stores the name and recomputes NameEnum from it; does not mark the entry modified.
    /// Throws, changing nothing, std::invalid_argument when the name has no 8-bit form or
    /// holds a zero character, and std::length_error naming the entry when, on the Xbox
    /// (where the record holds the name), a longer name makes the record more than
    /// BINFile::MaxRecordSize bytes.
    void SetName(const std::string& name);
    /// The name of the entry's definition.
    const std::string& Definition() const { return *m_Definition; }
    /// Stores the definition name; does not mark the entry modified. Throws
    /// std::invalid_argument, changing nothing, as SetName does.
    void SetDefinition(const std::string& definition);
    /// The stored name enumeration value.
    std::uint32_t NameEnum() const { return m_NameEnum; }

    /// The entry's position in its file's list; -1 when the file does not hold it.
    std::int32_t ID() const;
    /// The owning file's IsXBox; false once the file is destroyed.
    bool IsXBox() const;

    /// Set when the data were replaced; only the client clears it.
    bool Modified() const { return m_Modified; }
    void SetModified(bool modified) { m_Modified = modified; }

private:
    friend class BINFile;

    /// Throws std::length_error from `operation`, naming the entry, when its record with
    /// `dataLength` data bytes under `name` is more than a save of its file writes.
    void RequireWritable(const char* operation, const std::string& name,
                         std::uint64_t dataLength) const;

    // Ordered so that the object has no padding: a load makes one per entry.
    std::string m_Name;
    /// Shared by the entries of one definition (a load makes each text once), never null.
    std::shared_ptr<const std::string> m_Definition;
    std::shared_ptr<std::uint8_t> m_Data;
    std::shared_ptr<detail::FileLink> m_Link;
    std::uint32_t m_NameEnum;
    std::int32_t m_Length;
    /// Position in the file's list, -1 when the file does not hold the entry.
    std::int32_t m_Index;
    bool m_Modified = false;
};

} // namespace Morvane::BIN
