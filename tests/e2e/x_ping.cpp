// How soon a window's thread answers, measured the way a window manager asks whether a program
// still responds: _NET_WM_PING. The window's owner answers a ping by sending it back to the root
// window from its event loop, so the round trip is how long that loop was kept from its events.
//
//   x_ping watch WINDOW   pings WINDOW (a decimal or 0x id) every 10 ms, one ping at a time,
//                         until SIGTERM or SIGINT or the window goes away, then prints one line:
//                           pings=N slowest_ms=M over50=K gone=0|1
//                         where a ping still unanswered at the end counts with its age so far
//   x_ping close WINDOW   asks WINDOW to close as a window manager's close box does
//                         (WM_DELETE_WINDOW)
//
// The display is $DISPLAY. Exit code 0, or 2 on a usage error, 1 when the display cannot be
// opened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t gStop = 0;
bool gGone = false;

int onXError(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow) gGone = true;
    return 0;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void sendProtocol(Display* d, Window w, Atom protocol, long serial) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(protocol);
    e.xclient.data.l[1] = serial; // the time stamp field: ours to choose, echoed back
    e.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

int watch(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // Answers go to the root window, to whoever selected its structure events (or, where a
    // window manager runs, its redirection).
    XSelectInput(d, root, StructureNotifyMask);
    // The window's destruction ends the watch.
    XSelectInput(d, w, StructureNotifyMask);
    XSync(d, False);

    long serial = 1;
    long pings = 0, over50 = 0;
    double slowest = 0;
    bool pending = false;
    Clock::time_point sent{}, next = Clock::now();
    while (!gStop && !gGone) {
        if (!pending && Clock::now() >= next) {
            ++serial;
            sent = Clock::now();
            sendProtocol(d, w, ping, serial);
            pending = true;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0) (void)poll(&fd, 1, 2);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == w) gGone = true;
            if (e.type == ClientMessage && e.xclient.message_type == protocols &&
                static_cast<Atom>(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == serial &&
                pending) {
                const double rtt = msSince(sent);
                pending = false;
                ++pings;
                if (rtt > slowest) slowest = rtt;
                if (rtt > 50) ++over50;
                next = Clock::now() + std::chrono::milliseconds(10);
            }
        }
    }
    if (pending && !gGone) {
        // Unanswered at the end: at least this slow.
        const double age = msSince(sent);
        ++pings;
        if (age > slowest) slowest = age;
        if (age > 50) ++over50;
    }
    std::printf("pings=%ld slowest_ms=%.1f over50=%ld gone=%d\n", pings, slowest, over50,
                gGone ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "watch") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fprintf(stderr, "usage: x_ping watch|close WINDOW\n");
        return 2;
    }
    const Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "x_ping: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onXError);
    int code = 0;
    if (std::strcmp(argv[1], "close") == 0) {
        sendProtocol(d, w, XInternAtom(d, "WM_DELETE_WINDOW", False), CurrentTime);
        XSync(d, False);
    } else {
        struct sigaction stop {};
        stop.sa_handler = [](int) { gStop = 1; };
        sigaction(SIGTERM, &stop, nullptr);
        sigaction(SIGINT, &stop, nullptr);
        code = watch(d, w);
    }
    XCloseDisplay(d);
    return code;
}
