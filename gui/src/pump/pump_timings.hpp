// The event pump's timings: how long it waits idle, and how often the page
// may get a new picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace qmx::gui {

// How long an idle pump waits for an event before it checks for a disconnect.
inline constexpr std::chrono::milliseconds EVENT_POLL_TIMEOUT{5'000};
// One display frame, 1/60 s: the page gets at most one picture per frame,
// the first change after a quiet frame at once, later ones at the frame's
// end. Rounded up, so that no second holds more than 60 pictures.
inline constexpr std::chrono::nanoseconds PUBLISH_FRAME = std::chrono::ceil<std::chrono::nanoseconds>(
    std::chrono::duration<std::int64_t, std::ratio<1, 60>>{1});

}  // namespace qmx::gui
