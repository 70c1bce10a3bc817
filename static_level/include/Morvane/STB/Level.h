#pragma once

#include <Morvane/STB/Export.h>
#include <Morvane/STB/Flora.h>

#include <cstdint>
#include <vector>

namespace Morvane::STB {

class STBFile;

/// The flora records of one level, in file order. It owns them and does not depend on
/// the archive it was read from.
class MORVANE_STB_API Level {
public:
    /// A level with no flora.
    Level();
    ~Level();

    /// The number of flora records.
    std::int32_t FloraCount() const { return static_cast<std::int32_t>(m_Flora.size()); }
    /// The flora at `index` in file order; throws std::out_of_range outside 0 to
    /// FloraCount() - 1.
    STB::Flora& Flora(std::int32_t index);
    const STB::Flora& Flora(std::int32_t index) const;

private:
    friend class STBFile;

    void Reserve(std::size_t count) { m_Flora.reserve(count); }
    void Add(const STB::Flora& flora) { m_Flora.push_back(flora); }

    std::vector<STB::Flora> m_Flora;
};

} // namespace Morvane::STB
