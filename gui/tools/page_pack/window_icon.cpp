/*
 * Draws the icon from distance functions instead of an image file. Each pixel is sampled on a 4 x
 * 4 grid; rounded_square decides whether a sample is covered and letter_q whether it takes the
 * mark colour. The counts then give the pixel's colour and alpha, which smooths the outlines.
 */
#include "page_pack/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace qmx::page_pack {
namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb BACKGROUND{0x1c, 0x1c, 0x1c};
constexpr Rgb EDGE{0x3a, 0x3a, 0x3a};
constexpr Rgb MARK{0xf0, 0xa0, 0x30};  // the product name's colour on the page

// Signed distance to a rounded square filling the icon (negative inside).
double rounded_square(double x, double y) {
    // Half is 120, so the square spans 8 to 248 on both axes and leaves an 8 pixel transparent
    // margin.
    constexpr double half = ICON_SIZE / 2.0 - 8, radius = 44;
    double qx = std::abs(x - ICON_SIZE / 2.0) - (half - radius);
    double qy = std::abs(y - ICON_SIZE / 2.0) - (half - radius);
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance to the letter Q: a ring and a tail.
double letter_q(double x, double y) {
    // The ring's centre line has radius 64 and reaches 15 to either side, so it covers radii 49 to
    // 79.
    double ring = std::abs(std::hypot(x - 124, y - 120) - 64) - 15;
    double ax = 150, ay = 146, bx = 196, by = 194;
    // Projects the point onto the tail's centre line; the clamp stops at its ends, which makes
    // them round.
    double t = std::clamp(
        ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
    double tail = std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) - 15;
    return std::min(ring, tail);
}

}  // namespace

std::vector<std::uint8_t> draw_window_icon() {
    constexpr int SAMPLES = 4;
    std::vector<std::uint8_t> px(std::size_t(ICON_SIZE) * ICON_SIZE * 4);
    for (int y = 0; y < ICON_SIZE; ++y) {
        for (int x = 0; x < ICON_SIZE; ++x) {
            double cover = 0, mark = 0, edge = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    double fx = x + (sx + 0.5) / SAMPLES, fy = y + (sy + 0.5) / SAMPLES;
                    double d = rounded_square(fx, fy);
                    if (d > 0) continue;
                    cover += 1;
                    // The outer 4 pixels are border, tested before the letter so each sample is
                    // counted once and bg below cannot go negative.
                    if (d > -4)
                        edge += 1;
                    else if (letter_q(fx, fy) < 0)
                        mark += 1;
                }
            }
            std::uint8_t* p = &px[(std::size_t(y) * ICON_SIZE + x) * 4];
            // Also avoids dividing by zero in mix; the buffer starts zeroed.
            if (cover == 0) continue;  // transparent corner
            double bg = cover - mark - edge;
            auto mix = [&](double Rgb::*c) {
                // Averages over covered samples only, so outline pixels keep their full colour and
                // fade through alpha alone: 8 of 16 covered gives alpha 128.
                return std::uint8_t(std::lround((BACKGROUND.*c * bg + MARK.*c * mark + EDGE.*c * edge) / cover));
            };
            p[0] = mix(&Rgb::r);
            p[1] = mix(&Rgb::g);
            p[2] = mix(&Rgb::b);
            p[3] = std::uint8_t(std::lround(255.0 * cover / (SAMPLES * SAMPLES)));
        }
    }
    return px;
}

}  // namespace qmx::page_pack
