// Start-up benchmark helper: runs a program on the current X display (no window manager) and
// reports how long it took until its first window was mapped, the processor time its processes
// had used by then, how long until the window first showed content (more than one colour inside
// a 16-pixel margin: an empty window is one colour, whichever it is), and the proportional memory
// (PSS) of all its processes a while later.
//
//   bench_first_map SETTLE_MS PROGRAM [ARGS...]
//
// prints "map_ms=<ms> cpu_ms=<ms> content_ms=<ms> pss_kb=<kilobytes>" (content_ms=-1 if nothing
// showed within 20 s) and ends the program's process group.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Opens /proc/<pid>/<file> of every process of the process group in turn and adds up what
// `read` takes from each.
static double sum_over_group(pid_t group, const char* file, double (*read)(FILE*)) {
  double total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  struct dirent* entry;
  while ((entry = readdir(proc)) != NULL) {
    char* end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (getpgid((pid_t)pid) != group) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/%s", pid, file);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    total += read(f);
    fclose(f);
  }
  closedir(proc);
  return total;
}

// User + system processor time from a stat file, in ms.
static double stat_cpu_ms(FILE* f) {
  char line[1024];
  if (!fgets(line, sizeof line, f)) return 0;
  // Fields after the command name, which ends at the last ')': state is field 3, utime 14.
  const char* rest = strrchr(line, ')');
  unsigned long utime = 0, stime = 0;
  if (!rest || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return (double)(utime + stime) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

// The Pss line of a smaps_rollup file, in kB.
static double rollup_pss_kb(FILE* f) {
  char line[256];
  double total = 0;
  while (fgets(line, sizeof line, f)) {
    long kb;
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) total += (double)kb;
  }
  return total;
}

// The processor time (user + system) used so far by every process of the process group, in ms.
static double group_cpu_ms(pid_t group) { return sum_over_group(group, "stat", stat_cpu_ms); }

// The sum of Pss over every process of the process group.
static long group_pss_kb(pid_t group) { return (long)sum_over_group(group, "smaps_rollup", rollup_pss_kb); }

// X errors (a window that went away between two requests) are not fatal here.
static int ignore_x_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

// True once the window shows more than one colour inside a 16-pixel margin (every 4th pixel of
// every 4th row is looked at).
static int shows_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  const int margin = 16;
  const int width = attributes.width - 2 * margin;
  const int height = attributes.height - 2 * margin;
  if (width <= 0 || height <= 0) return 0;
  XImage* image = XGetImage(display, window, margin, margin, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long first = XGetPixel(image, 0, 0);
  int found = 0;
  for (int y = 0; y < height && !found; y += 4) {
    for (int x = 0; x < width; x += 4) {
      if (XGetPixel(image, x, y) != first) {
        found = 1;
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const long settle_ms = atol(argv[1]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double started = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    close(ConnectionNumber(display));
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(child, child);

  double mapped = -1;
  Window window = None;
  while (mapped < 0) {
    if (XPending(display) == 0) {
      // A program that ends or never maps a window within a minute ends the measurement.
      if (waitpid(child, NULL, WNOHANG) == child || now_ms() - started > 60000) {
        fprintf(stderr, "%s: no window was mapped\n", argv[2]);
        kill(-child, SIGKILL);
        waitpid(child, NULL, 0);
        return 1;
      }
      usleep(1000);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect) {
      mapped = now_ms() - started;
      window = event.xmap.window;
    }
  }
  const double cpu = group_cpu_ms(child);
  double content = -1;
  while (now_ms() - started < 20000) {
    if (shows_content(display, window)) {
      content = now_ms() - started;
      break;
    }
    usleep(5000);
  }
  const double settled = now_ms() - started;
  if (settled < mapped + (double)settle_ms) usleep((useconds_t)((mapped + (double)settle_ms - settled) * 1000));
  const long pss = group_pss_kb(child);
  printf("map_ms=%.1f cpu_ms=%.0f content_ms=%.1f pss_kb=%ld\n", mapped, cpu, content, pss);
  fflush(stdout);

  kill(-child, SIGTERM);
  waitpid(child, NULL, 0);
  // The page processes may take a moment after the main one.
  for (int i = 0; i < 100 && kill(-child, 0) == 0; ++i) usleep(20000);
  kill(-child, SIGKILL);
  XCloseDisplay(display);
  return 0;
}
