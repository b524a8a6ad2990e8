// Random UUIDs (version 4, RFC 9562) from the kernel's CSPRNG, in hyphenated lower-case form, and
// random bytes from the same source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ovra {

std::string random_uuid_v4();
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace ovra
