/*
 * Runs is_software_renderer over renderer names as graphics drivers report them, one parameterised
 * test for each name.
 */
#include "software_renderer.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace ornivo::shell {
namespace {

struct Case {
  std::string_view renderer;
  bool software;
};

// Cases print by their name, so a test's name stays the same from run to run.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.renderer << '"'; }

class SoftwareRenderer : public testing::TestWithParam<Case> {};

TEST_P(SoftwareRenderer, IsToldFromTheRendererName) {
  EXPECT_EQ(is_software_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

// The AMD name contains "LLVM" just as the llvmpipe one does, so that word alone must not decide.
// Tests are numbered by position, since these names hold characters a test name may not; a case
// added at the end leaves the other numbers as they are.
INSTANTIATE_TEST_SUITE_P(
    Names, SoftwareRenderer,
    testing::Values(Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                    Case{"Mesa DRI swrast", true}, Case{"Software Rasterizer", true},
                    Case{"Google SwiftShader", true}, Case{"", true},
                    Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                         false},
                    Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    Case{"virgl (Intel(R) Iris(R) Xe Graphics)", false}),
    [](const testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace ornivo::shell
