#pragma once
// Where the main window goes and how small it may get, in physical pixels
// for a monitor's DPI: sizes are given in logical pixels (96 DPI) for the
// window's inner (client) area, the frame comes from the system.
namespace corvent::client::app {

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// What the frame adds on each side of the inner area at one DPI.
struct FrameInsets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// `logical` pixels at `dpi`, rounded to the nearest pixel.
int scale_for_dpi(int logical, unsigned dpi);

// The outer size of a window whose inner area is `inner_logical` at `dpi`.
PixelSize outer_size(PixelSize inner_logical, unsigned dpi, FrameInsets frame);

// The outer rectangle centred in `work_area`; a window larger than the work
// area keeps its size and starts at the work area's edge, so its title bar
// stays reachable.
PixelRect centred_window(PixelRect work_area, PixelSize inner_logical, unsigned dpi, FrameInsets frame);

}  // namespace corvent::client::app
