// The window icon, drawn at build time: 256 x 256 RGBA pixels, row by row.
#pragma once

#include <cstdint>
#include <vector>

namespace qmx::page_pack {

inline constexpr int ICON_SIZE = 256;

std::vector<std::uint8_t> draw_window_icon();

}  // namespace qmx::page_pack
