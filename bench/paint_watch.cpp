// Launch-to-paint timer for the start benchmark. Starts a program on an X display and watches the
// screen (the root window's image, read every few milliseconds) until it settles; prints how long
// after the launch the screen first showed the settled picture. A blinking text cursor makes the
// settled picture one of two: every picture seen in the last second of the watch counts as
// settled.
//
// The watch lasts SECONDS, and longer while the program still works: it ends only after a whole
// second in which the program used no processor time (its threads together, as /proc counts
// them, in clock ticks) and no thread of it was seen running, at most 30 seconds beyond SECONDS. So
// a program that goes on reading after its first picture (Project1 on a large table) has finished
// by the last second, and whatever that work changes on screen counts.
//
//   paint_watch [--changes] SECONDS PROGRAM [ARGS...]
//
// prints one line:
//   first_paint_ms N changes N later_changes N busy_until_ms N watched_ms N picture HASH
// first_paint_ms: the first settled picture; changes: pictures seen in all; later_changes: the
// changes after the first settled picture (0: nothing on screen moved after it); busy_until_ms:
// when the program was last seen working (a thread of it running, or its processor time grown:
// the ticks are 10 ms, the look at its threads' states as often as the screen is read); picture: a
// hash of the first settled picture's pixels (equal for two launches that showed the same). With
// --changes each picture seen is listed on stderr (time, hash, settled or not).
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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

// utime + stime of a process, in clock ticks, all its threads; -1 once it cannot be read.
long long cpuTicks(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may hold blanks: the fields start after the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    // After ')': state (field 3) ... utime is field 14, stime field 15.
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// Some thread of the process is running or waiting for the disk (state R or D).
bool someThreadRunning(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool running = false;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen((dir + "/" + e->d_name + "/stat").c_str(), "r");
        if (!f) continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* p = std::strrchr(buf, ')');
        if (p && p[1] == ' ' && (p[2] == 'R' || p[2] == 'D')) {
            running = true;
            break;
        }
    }
    closedir(d);
    return running;
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool listChanges = false;
    if (arg < argc && std::strcmp(argv[arg], "--changes") == 0) {
        listChanges = true;
        ++arg;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: paint_watch [--changes] SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const double watchMs = std::atof(argv[arg]) * 1000;
    const double limitMs = watchMs + 30000;
    char** program = argv + arg + 1;
    // A loaded X server may refuse a connection for a moment: a few tries, a tenth of a second
    // apart, before the launch counts as failed.
    xcb_connection_t* c = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        c = xcb_connect(nullptr, nullptr);
        error = xcb_connection_has_error(c);
        if (error == 0) break;
        xcb_disconnect(c);
        c = nullptr;
        usleep(100000);
    }
    if (c == nullptr) {
        std::fprintf(stderr, "paint_watch: no X display (xcb error %d)\n", error);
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
        execvp(program[0], program);
        _exit(127);
    }
    struct Seen {
        double ms;
        uint64_t hash;
    };
    std::vector<Seen> changes;
    uint64_t last = empty;
    long long ticks = 0;
    double busyUntil = 0;
    double end = 0;
    for (;;) {
        const uint64_t h = grab();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (h != last) {
            changes.push_back({ms, h});
            last = h;
        }
        if (const long long t = cpuTicks(pid); t > ticks) {
            ticks = t;
            busyUntil = ms;
        }
        if (someThreadRunning(pid)) busyUntil = ms;
        if ((ms > watchMs && ms > busyUntil + 1000) || ms > limitMs) {
            end = ms;
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "paint_watch: the program ended early (status %d)\n", status);
            return 1;
        }
        usleep(1000);
    }
    // Ended; a program that does not go on SIGTERM within two seconds is killed.
    kill(pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    xcb_disconnect(c);

    // The settled pictures: the one on screen at the end, and every one seen in the last second.
    std::set<uint64_t> settled{last};
    for (const Seen& s : changes)
        if (s.ms >= end - 1000) settled.insert(s.hash);
    if (listChanges)
        for (const Seen& s : changes)
            std::fprintf(stderr, "paint_watch: %9.1f ms  %016llx%s\n", s.ms,
                         static_cast<unsigned long long>(s.hash),
                         settled.count(s.hash) ? "  settled" : "");
    for (size_t i = 0; i < changes.size(); ++i) {
        const Seen& s = changes[i];
        if (settled.count(s.hash)) {
            std::printf("first_paint_ms %.1f changes %zu later_changes %zu busy_until_ms %.1f "
                        "watched_ms %.1f picture %016llx\n",
                        s.ms, changes.size(), changes.size() - i - 1, busyUntil, end,
                        static_cast<unsigned long long>(s.hash));
            return 0;
        }
    }
    std::fprintf(stderr, "paint_watch: nothing was painted\n");
    return 1;
}
