// Times a program as a whole process: from the fork to its exit, its standard output going to a
// file (or nowhere). Prints "ms N"; fails (exit 1) when the program fails.
//
//   launch_timer [--out FILE] PROGRAM [ARGS...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int arg = 1;
    const char* out = "/dev/null";
    if (arg + 1 < argc && std::strcmp(argv[arg], "--out") == 0) {
        out = argv[arg + 1];
        arg += 2;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: launch_timer [--out FILE] PROGRAM [ARGS...]\n");
        return 2;
    }
    const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(out);
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        execvp(argv[arg], argv + arg);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "launch_timer: %s failed (status %d)\n", argv[arg], status);
        return 1;
    }
    std::printf("ms %.1f\n", ms);
    return 0;
}
