/*
 * Saves a region through a string, so a region that is rejected writes nothing to the stream.
 */
#include <Morvane/WLD/Region.h>

#include "BlockWriter.h"

namespace Morvane::WLD {

void Region::Save(std::ostream& writer) const {
    std::string block;
    detail::AppendRegionBlock(block, *this);
    writer.write(block.data(), static_cast<std::streamsize>(block.size()));
}

} // namespace Morvane::WLD
