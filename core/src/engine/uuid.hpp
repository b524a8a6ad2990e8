// Random UUIDs (version 4, RFC 9562) from the kernel's CSPRNG, in hyphenated lower-case form.
#pragma once

#include <string>

namespace ovra {

std::string random_uuid_v4();

}  // namespace ovra
