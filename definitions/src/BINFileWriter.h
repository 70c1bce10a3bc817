#pragma once

#include <Morvane/BIN/BINFile.h>
#include <Morvane/CLRCore/ProgressInterface.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Morvane::BIN::detail {

/// The bytes of a definitions file, built in memory for one write.
class DefinitionsImage {
public:
    DefinitionsImage(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size)
        : m_Bytes(std::move(bytes)), m_Size(size) {}
    std::span<const std::uint8_t> Bytes() const { return {m_Bytes.get(), m_Size}; }

private:
    std::unique_ptr<std::uint8_t[]> m_Bytes;
    std::size_t m_Size;
};

/// Lays out `entries` as a definitions file with `header`, resolving names and
/// definitions through `names` and adding the ones it lacks. Throws std::length_error
/// naming the entry, before `names` is touched, when a record is too large.
DefinitionsImage BuildDefinitions(const std::array<std::uint8_t, BINFile::HeaderSize>& header,
                                  const std::vector<std::shared_ptr<BINEntry>>& entries,
                                  NamesBINFile& names, CLRCore::ProgressInterface* progress);

} // namespace Morvane::BIN::detail
