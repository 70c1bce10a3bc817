/*
 * Gives bounds-checked access to a level's flora records; the mutable overload goes through the
 * const one, so both share one check.
 */
#include <Morvane/STB/Level.h>

#include <stdexcept>
#include <string>

namespace Morvane::STB {

Level::Level() = default;
Level::~Level() = default;

STB::Flora& Level::Flora(std::int32_t index) {
    return const_cast<STB::Flora&>(static_cast<const Level&>(*this).Flora(index));
}

const STB::Flora& Level::Flora(std::int32_t index) const {
    // The negative test is needed before the cast below, which would turn -1 into a huge index.
    if (index < 0 || index >= FloraCount())
        throw std::out_of_range("Level::Flora: index " + std::to_string(index) + " outside the " +
                                std::to_string(FloraCount()) + " flora records");
    return m_Flora[static_cast<std::size_t>(index)];
}

} // namespace Morvane::STB
