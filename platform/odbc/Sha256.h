// SHA-256 (FIPS 180-4), enough to hash passwords without linking a crypto library into
// the driver.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sqlstandin {

std::array<uint8_t, 32> Sha256(const std::string& data);

}  // namespace sqlstandin
