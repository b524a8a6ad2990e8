/*
 * Checks which renderer strings count as software drawing: the LLVM mention in an AMD GPU string
 * and the mere prefix SWR in SWRX must not, and neither must an empty name.
 */
#include "shell/page_renderer.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace ovra::shell {
namespace {

TEST(PageRenderer, SoftwareRasterizersAreToldFromGpus) {
    const std::pair<std::string_view, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"SWR (LLVM 12.0.0, 256 bits)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {"virgl (Mesa 22.3.6)", false},
        {"SWRX 9000", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases) EXPECT_EQ(is_software_renderer(renderer), software) << renderer;
}

}  // namespace
}  // namespace ovra::shell
