#pragma once

#include <Morvane/BIN/BINFile.h>
#include <Morvane/CLRCore/ProgressInterface.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Morvane::BIN::detail {

/// Lays out `entries` as the bytes of a definitions file with `header`, resolving names and
/// definitions through `names` and adding the ones it lacks. Throws std::length_error
/// naming the entry, before `names` is touched, when a record is too large.
std::vector<std::uint8_t>
BuildDefinitions(const std::array<std::uint8_t, BINFile::HeaderSize>& header,
                 const std::vector<std::shared_ptr<BINEntry>>& entries, NamesBINFile& names,
                 CLRCore::ProgressInterface* progress);

} // namespace Morvane::BIN::detail
