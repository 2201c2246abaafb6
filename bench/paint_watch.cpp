// Launch-to-paint timer for the start benchmark. Starts a program on an X display and watches the
// screen (the root window's image, read every few milliseconds) until it settles; prints how long
// after the launch the screen first showed the settled picture. A blinking text cursor makes the
// settled picture one of two: every picture seen in the last second of the watch counts as
// settled.
//
//   paint_watch SECONDS PROGRAM [ARGS...]     prints: first_paint_ms N changes N
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint64_t hashOf(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    const uint64_t* w = reinterpret_cast<const uint64_t*>(p);
    for (size_t i = 0; i < n / 8; ++i)
        h = (h ^ w[i]) * 1099511628211ull;
    return h;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: paint_watch SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const double watchSeconds = std::atof(argv[1]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "paint_watch: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto grab = [&]() -> uint64_t {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, ~0u),
            nullptr);
        if (!r) return 0;
        const uint64_t h =
            hashOf(xcb_get_image_data(r), static_cast<size_t>(xcb_get_image_data_length(r)));
        std::free(r);
        return h;
    };
    const uint64_t empty = grab();

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    struct Seen {
        double ms;
        uint64_t hash;
    };
    std::vector<Seen> changes;
    uint64_t last = empty;
    for (;;) {
        const uint64_t h = grab();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (h != last) {
            changes.push_back({ms, h});
            last = h;
        }
        if (ms > watchSeconds * 1000) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "paint_watch: the program ended early (status %d)\n", status);
            return 1;
        }
        usleep(1000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);

    // The settled pictures: the one on screen at the end, and every one seen in the last second.
    const double end = watchSeconds * 1000;
    std::set<uint64_t> settled{last};
    for (const Seen& s : changes)
        if (s.ms >= end - 1000) settled.insert(s.hash);
    for (const Seen& s : changes) {
        if (settled.count(s.hash)) {
            std::printf("first_paint_ms %.1f changes %zu\n", s.ms, changes.size());
            return 0;
        }
    }
    std::fprintf(stderr, "paint_watch: nothing was painted\n");
    return 1;
}
