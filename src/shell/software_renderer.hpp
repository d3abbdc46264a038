#pragma once
// Whether an OpenGL renderer string names a rasteriser that runs on the
// processor (Mesa's llvmpipe, softpipe and swrast, and the like) rather than
// a hardware GPU.

#include <string_view>

namespace ornivo::shell {

bool is_software_renderer(std::string_view renderer);

}  // namespace ornivo::shell
