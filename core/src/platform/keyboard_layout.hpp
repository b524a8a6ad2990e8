// Virtual-key codes (as the viewer's page sends them) to set-1 scan codes on a US layout, with the
// 0xE0 prefix in the high byte for extended keys: the generic shift, control and alt codes (16, 17,
// 18) give the left keys; codes without a key of their own give 0.
#pragma once

#include <cstdint>

namespace ovra::platform {

std::uint16_t virtual_key_to_scan_code(std::uint16_t vk) noexcept;

}  // namespace ovra::platform
