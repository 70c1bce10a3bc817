#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Tool {

/// Standard base64 (RFC 4648 alphabet, '=' padding).
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
/// Decodes standard base64; padding is required when the length calls for it. Throws
/// std::invalid_argument for any other character or a length that no encoding has, and
/// with `canonical` for a padded group whose unused bits are not zero (so that each text
/// has one form).
std::vector<std::uint8_t> DecodeBase64(std::string_view text, bool canonical = false);

} // namespace Morvane::Tool
