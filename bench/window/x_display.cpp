/*
 * Drives an X11 desktop for a benchmark: it finds a process's window, sends it key presses and
 * reads the screen back as a hash and a colour count. The constructor opens the one connection and
 * the shared memory image that the other methods use, and throws if the display, XTest or MIT-SHM
 * is absent. Faked keys name no target window, so window_of and focus come before send or type.
 * grab overwrites the shared image on each call.
 */
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace qmx::bench {

namespace {
// Upper bound of what grab reads; larger sizes passed to it are cut to this.
constexpr int GRAB_WIDTH = 1000, GRAB_HEIGHT = 620;
}

XDisplay::XDisplay() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("cannot open the X display");
    // Windows come and go while they are looked over (a web process, a
    // closing window): an error about one that is gone is not fatal here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTest");
    if (!XShmQueryExtension(dpy_)) throw std::runtime_error("the X server has no MIT-SHM");
    int screen = DefaultScreen(dpy_);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), unsigned(DefaultDepth(dpy_, screen)), ZPixmap, nullptr,
                             &shm_, GRAB_WIDTH, GRAB_HEIGHT);
    shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(dpy_, &shm_);
    // XShmAttach is only queued. The server must have attached before the segment is marked for
    // removal below, so wait for it here.
    XSync(dpy_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
}

XDisplay::~XDisplay() {
    XShmDetach(dpy_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(dpy_);
}

// Looks only at direct children of the root and returns 0 when none matches. Requiring a viewable
// window also suits focus, as X refuses input focus to an unmapped one.
Window XDisplay::window_of(pid_t pid) {
    Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1) {
            XWindowAttributes attrs;
            // Xlib hands back 32-bit format properties as an array of longs, even where long is 64
            // bits.
            if (pid_t(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

void XDisplay::focus(Window w) {
    XRaiseWindow(dpy_, w);
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

void XDisplay::send(const std::string& keysym, bool down, bool sync) {
    KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym.c_str()));
    if (code == 0) throw std::runtime_error("no key code for " + keysym);
    XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
    // XSync waits until the server has processed the event; XFlush only pushes it out and returns
    // at once.
    if (sync)
        XSync(dpy_, False);
    else
        XFlush(dpy_);
}

void XDisplay::type(const std::string& text) {
    for (char c : text) {
        // The character serves as its own keysym name, which holds for letters and digits.
        tap(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

XDisplay::Frame XDisplay::grab(int width, int height) {
    XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, 0, AllPlanes);
    Frame f{1469598103934665603ull, 0};
    std::unordered_set<std::uint32_t> colours;
    for (int y = 0; y < height && y < image_->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint64_t*>(image_->data +
                                                                 std::size_t(y) * image_->bytes_per_line);
        // Each step hashes two 32-bit pixels as one word, so an odd last column is left out: width
        // 5 reads x = 0 and 2.
        for (int x = 0; x + 1 < width && x + 1 < image_->width; x += 2) {
            f.fingerprint = (f.fingerprint ^ row[x / 2]) * 1099511628211ull;
            // Samples every eighth pixel of every fourth row, and stops adding at MANY_COLOURS to
            // bound the cost.
            if (y % 4 == 0 && x % 8 == 0 && colours.size() < MANY_COLOURS)
                colours.insert(static_cast<std::uint32_t>(row[x / 2] & 0xffffff));
        }
    }
    f.colours = static_cast<int>(colours.size());
    return f;
}

}  // namespace qmx::bench
