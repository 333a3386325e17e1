/*
 * Computes window sizes and positions in physical pixels from logical sizes at 96 dpi.
 */
#include "corvent/client/app/window_geometry.hpp"

#include <algorithm>
#include <cstdint>

namespace corvent::client::app {

// Adding 48, half of 96, rounds to nearest: 101 at 144 dpi gives (14544 + 48) / 96 = 152.
int scale_for_dpi(int logical, unsigned dpi) {
    const std::int64_t scaled = static_cast<std::int64_t>(logical) * dpi;
    return static_cast<int>((scaled + 48) / 96);
}

// Frame insets are added unscaled, so they must already be pixels for this dpi.
PixelSize outer_size(PixelSize inner_logical, unsigned dpi, FrameInsets frame) {
    return {scale_for_dpi(inner_logical.width, dpi) + frame.left + frame.right,
            scale_for_dpi(inner_logical.height, dpi) + frame.top + frame.bottom};
}

PixelRect centred_window(PixelRect work_area, PixelSize inner_logical, unsigned dpi, FrameInsets frame) {
    const PixelSize size = outer_size(inner_logical, dpi, frame);
    // A window wider than the work area starts at its left edge: (1000 - 1200) / 2 is -100, raised
    // to 0.
    const int left = work_area.left + std::max(0, (work_area.width() - size.width) / 2);
    const int top = work_area.top + std::max(0, (work_area.height() - size.height) / 2);
    return {left, top, left + size.width, top + size.height};
}

}  // namespace corvent::client::app
