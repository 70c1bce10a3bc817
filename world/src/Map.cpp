/*
 * Saves a map by building its whole block in memory, then writing it unformatted in one call.
 */
#include <Morvane/WLD/Map.h>

#include "BlockWriter.h"

namespace Morvane::WLD {

void Map::Save(std::ostream& writer) const {
    std::string block;
    detail::AppendMapBlock(block, *this, detail::MapForm::Exact);
    writer.write(block.data(), static_cast<std::streamsize>(block.size()));
}

} // namespace Morvane::WLD
