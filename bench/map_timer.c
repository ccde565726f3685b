/*
 * map_timer: how long a program takes from exec until its first top-level
 * window is mapped, and optionally how much memory it then holds.
 *
 *   map_timer [--rss] [--hold-ms N] [--timeout-ms N] [--verbose] -- PROGRAM [ARGS...]
 *
 * Prints on standard output:
 *   map_ms=<float>   milliseconds from the child's exec to the MapNotify
 *   rss_kib=<n>      with --rss: VmRSS of the child (/proc/PID/status) after
 *                    waiting --hold-ms milliseconds (default 300) for it to
 *                    settle
 * then stops the program (SIGTERM, after 2 s SIGKILL) and exits 0.
 * Exits 1 if the program could not be started, ended before mapping a
 * window, or mapped none within --timeout-ms (default 20000); 2 on bad usage
 * or without an X display. --verbose names the counted window on standard
 * error.
 *
 * What is counted: the first MapNotify, reported through SubstructureNotify
 * on the root window, of a window that is a direct child of the root and is
 * not override-redirect. Without a window manager that is the program's own
 * top-level window. With a reparenting window manager (openbox) the program's
 * MapWindow only asks the manager, which reparents the window into a frame,
 * maps the window inside the frame and then maps the frame: the root sees the
 * frame's MapNotify, which is the moment the window becomes visible, and
 * that is what is counted. Override-redirect windows (menus, tool tips,
 * drag icons) never count. The root's substructure is shared by every
 * client, so run this on a display where nothing else maps windows (see
 * tools/desktop-session.sh).
 *
 * The clock starts in the child just before execvp (CLOCK_MONOTONIC, passed
 * to the parent through a close-on-exec pipe) and stops when the event is
 * read from the X connection. The program's standard output goes to standard
 * error, so that standard output holds only the figures above. The RSS is
 * that of the started process alone: helpers it spawns (a wineserver, for
 * example) are not counted.
 */
#define _POSIX_C_SOURCE 200809L  // NOLINT(bugprone-reserved-identifier): the standard's own switch

#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1.0e6;
}

static void usage(void) {
    fprintf(stderr,
            "usage: map_timer [--rss] [--hold-ms N] [--timeout-ms N] [--verbose] -- PROGRAM "
            "[ARGS...]\n");
    exit(2);
}

static long parse_ms(const char* text) {
    char* end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 3600000) {
        usage();
    }
    return value;
}

static int read_full(int fd, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, (char*)buffer + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        done += (size_t)got;
    }
    return 1;
}

/* Stops the child: SIGTERM, then SIGKILL after 2 s, and reaps it. */
static void stop_child(pid_t pid) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        return;
    }
    kill(pid, SIGTERM);
    double deadline = now_ms() + 2000.0;
    while (now_ms() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        struct timespec pause = {0, 10L * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

/* VmRSS of the process in KiB, or -1. */
static long rss_kib(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", (long)pid);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return -1;
    }
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            value = strtol(line + 6, NULL, 10);
            break;
        }
    }
    fclose(file);
    return value;
}

/* Whether the child has ended (and reaps it if so). */
static int child_gone(pid_t pid) {
    int status;
    pid_t got = waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

/* Reads every pending X event; returns 1 once a counted MapNotify is seen. */
static int drain_events(Display* display, Window root, int counting, int verbose) {
    int seen = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (counting && !seen && event.type == MapNotify && event.xmap.event == root &&
            !event.xmap.override_redirect) {
            seen = 1;
            if (verbose) {
                fprintf(stderr, "map_timer: counted MapNotify of window 0x%lx\n",
                        (unsigned long)event.xmap.window);
            }
        }
    }
    return seen;
}

int main(int argc, char** argv) {
    int want_rss = 0;
    int verbose = 0;
    long hold_ms = 300;
    long timeout_ms = 20000;
    int index = 1;
    for (; index < argc; ++index) {
        if (strcmp(argv[index], "--rss") == 0) {
            want_rss = 1;
        } else if (strcmp(argv[index], "--hold-ms") == 0 && index + 1 < argc) {
            hold_ms = parse_ms(argv[++index]);
        } else if (strcmp(argv[index], "--timeout-ms") == 0 && index + 1 < argc) {
            timeout_ms = parse_ms(argv[++index]);
        } else if (strcmp(argv[index], "--verbose") == 0) {
            verbose = 1;
        } else if (strcmp(argv[index], "--") == 0) {
            ++index;
            break;
        } else {
            usage();
        }
    }
    if (index >= argc) {
        usage();
    }

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "map_timer: cannot open the X display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    int report[2];
    if (pipe(report) != 0 || fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0) {
        perror("map_timer: pipe");
        return 1;
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        perror("map_timer: fork");
        return 1;
    }
    if (pid == 0) {
        close(report[0]);
        close(ConnectionNumber(display));
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            close(null_fd);
        }
        dup2(STDERR_FILENO, STDOUT_FILENO);
        double started = now_ms();
        if (write(report[1], &started, sizeof started) != (ssize_t)sizeof started) {
            _exit(127);
        }
        execvp(argv[index], argv + index);
        int error = errno;
        if (write(report[1], &error, sizeof error) != (ssize_t)sizeof error) {
            _exit(127);
        }
        _exit(127);
    }
    close(report[1]);
    double started = 0.0;
    int exec_error = 0;
    if (!read_full(report[0], &started, sizeof started)) {
        fprintf(stderr, "map_timer: the child did not report its start\n");
        stop_child(pid);
        return 1;
    }
    if (read_full(report[0], &exec_error, sizeof exec_error)) {
        fprintf(stderr, "map_timer: cannot run %s: %s\n", argv[index], strerror(exec_error));
        stop_child(pid);
        return 1;
    }
    close(report[0]);

    int fd = ConnectionNumber(display);
    double deadline = started + (double)timeout_ms;
    double mapped = -1.0;
    while (mapped < 0.0) {
        if (drain_events(display, root, 1, verbose)) {
            mapped = now_ms();
            break;
        }
        double left = deadline - now_ms();
        if (left <= 0.0) {
            fprintf(stderr, "map_timer: no window mapped within %ld ms\n", timeout_ms);
            stop_child(pid);
            return 1;
        }
        /* Wake up at least every 50 ms to notice a child that has ended. */
        struct pollfd wait_for = {fd, POLLIN, 0};
        int slice = left < 50.0 ? (int)left + 1 : 50;
        if (poll(&wait_for, 1, slice) == 0 && child_gone(pid)) {
            fprintf(stderr, "map_timer: the program ended before mapping a window\n");
            return 1;
        }
    }
    printf("map_ms=%.3f\n", mapped - started);
    fflush(stdout);

    if (want_rss) {
        /* Keep reading events while the program settles, so that the X
           server never blocks on our connection. */
        double hold_until = now_ms() + (double)hold_ms;
        for (;;) {
            drain_events(display, root, 0, 0);
            double left = hold_until - now_ms();
            if (left <= 0.0) {
                break;
            }
            struct pollfd wait_for = {fd, POLLIN, 0};
            poll(&wait_for, 1, (int)left + 1);
        }
        long rss = rss_kib(pid);
        if (rss < 0) {
            fprintf(stderr, "map_timer: the program ended before its memory was read\n");
            stop_child(pid);
            return 1;
        }
        printf("rss_kib=%ld\n", rss);
        fflush(stdout);
    }

    stop_child(pid);
    XCloseDisplay(display);
    return 0;
}
