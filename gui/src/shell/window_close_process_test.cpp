// The real executable on the private display, closed the way a window
// manager closes it: the process must end by itself, cleanly.
#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#undef None
#undef Bool

#include <chrono>
#include <cstring>
#include <thread>

#include "shell/process_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace std::chrono_literals;

// The top-level window with that exact name, or 0.
Window find_window(Display* d, Window root, const char* name) {
    Window parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* wm_name = nullptr;
        if (XFetchName(d, children[i], &wm_name) && wm_name) {
            if (std::strcmp(wm_name, name) == 0) found = children[i];
            XFree(wm_name);
        }
        if (!found) found = find_window(d, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

void ask_to_close(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

TEST(ExecutableWindow, ClosingTheWindowEndsTheProcessCleanly) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "needs a display (run through scripts/with-display)";
    // Windows come and go while we walk the tree; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::thread closer([d] {
        // Bounded: the process runner kills the program after its own limit.
        auto deadline = std::chrono::steady_clock::now() + 40s;
        Window w = 0;
        while (!w && std::chrono::steady_clock::now() < deadline) {
            w = find_window(d, DefaultRootWindow(d), "quillmex v0.9.137 (f9f35c45)");
            if (!w) std::this_thread::sleep_for(50ms);
        }
        if (w) ask_to_close(d, w);
    });
    auto r = testing::run_process(QMX_EXECUTABLE, {"--debug"}, {"QUILLMEX_TEST_AUTOMATION"}, {}, 60s);
    closer.join();
    XCloseDisplay(d);
    EXPECT_FALSE(r.timed_out) << "the window never closed";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qmx::gui
