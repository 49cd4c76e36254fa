// Key fingerprints: a short public handle for a secret key, so the user can
// tell keys apart without the key itself ever being shown or returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::sim {

// SHA-256 of `data` (FIPS 180-4).
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view data);

// The first 8 hexadecimal digits (lower case) of the key's SHA-256.
[[nodiscard]] std::string key_fingerprint(std::string_view key);

}  // namespace brindle::sim
