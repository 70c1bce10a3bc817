#pragma once

// The archive bindings that morvane.stb shares with morvane.bbb.

#include "Common.h"

#include <Morvane/BBB/BBBFile.h>

#include <cstdint>

namespace Morvane::Python {

/// What the module keeps for each archive object beside the archive itself: its guard, and
/// a count of the Open and Close calls made on it, which tells the entries handed out
/// before that the directory they came from is gone.
class ArchiveState : public Guarded {
public:
    std::uint64_t Generation() const { return m_Generation; }
    /// Called, with the guard held, before every Open and Close.
    void DropEntries() { ++m_Generation; }

private:
    std::uint64_t m_Generation = 0;
};

/// The state of an archive made from Python (every one is).
ArchiveState& StateOf(BBB::BBBFile& archive);

/// A BBBFile as Python makes it.
class PyBBBFile final : public BBB::BBBFile, public ArchiveState {};

} // namespace Morvane::Python
