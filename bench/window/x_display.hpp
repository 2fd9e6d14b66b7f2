// The benchmarks' hands and eyes on the X display: windows found by their
// process, keyboard focus, key presses through XTest, and a cheap fingerprint
// of what the screen shows.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qmx::bench {

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The mapped top-level window of that process, or 0.
    Window window_of(pid_t pid);
    // Raises the window and gives it the keyboard.
    void focus(Window w);
    // Holds Shift (when asked) and taps one key; `pressed` is called right
    // before the key's press is sent, and the key is released after `wait`.
    template <class Pressed, class Wait>
    void tap(const std::string& key, bool shift, Pressed pressed, Wait wait) {
        if (shift) send(SHIFT, true, true);
        pressed();
        send(key, true, false);
        wait();
        send(key, false, !shift);
        if (shift) send(SHIFT, false, true);
    }
    void tap(const std::string& key, bool shift = false) {
        tap(
            key, shift, [] {}, [] {});
    }
    void type(const std::string& text);
    // What the screen's top-left width x height pixels show: a fingerprint,
    // and how many colours a sample of them has (up to MANY_COLOURS), which
    // tells a blank window from a drawn page.
    struct Frame {
        std::uint64_t fingerprint;
        int colours;
    };
    static constexpr int MANY_COLOURS = 64;
    Frame grab(int width, int height);

private:
    static constexpr const char* SHIFT = "Shift_L";
    void send(const std::string& keysym, bool down, bool sync);

    Display* dpy_;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
};

}  // namespace qmx::bench
