/* Plays the window manager's part in minimising a window, for the end-to-end tests under Xvfb,
 * where no window manager runs: waits for the window with the given title to ask to be iconified
 * (the WM_CHANGE_STATE message with IconicState that a program sends to the root window when it
 * minimises its window), then unmaps that window and marks it iconic in WM_STATE, as a window
 * manager does. Listening on the root window for that message needs no window manager's rights.
 * Prints "ready" once it listens and "asked" when the request came; it then minimises the window
 * once a line (or the end) arrives on its standard input, so that the test lets the tap that asked
 * finish first, as a window manager acts after the click that asked it. Exit code 0 when the
 * window was minimised, 1 when no request of that window came within the limit (seconds, the
 * second argument; 60 by default). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "e2e_window_title.h"

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0; /* the window vanished meanwhile */
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: till_e2e_iconify_window <title> [seconds]\n");
    return 2;
  }
  const double limit = argc == 3 ? atof(argv[2]) : 60.0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(d);
  const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  /* The request is sent to the root window with the substructure masks: a client that selected
   * either of them receives it. */
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);

  const double deadline = now_s() + limit;
  const int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ClientMessage || e.xclient.message_type != change_state ||
          e.xclient.data.l[0] != IconicState || !title_matches(d, e.xclient.window, argv[1]))
        continue;
      const Window w = e.xclient.window;
      printf("asked\n");
      fflush(stdout);
      char line[64];
      if (fgets(line, sizeof line, stdin) == NULL) line[0] = '\0'; /* the end says go too */
      XUnmapWindow(d, w);
      const long state[2] = {IconicState, None};
      XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, (const unsigned char*)state,
                      2);
      XSync(d, False);
      XCloseDisplay(d);
      printf("iconified\n");
      return 0;
    }
    const double left = deadline - now_s();
    if (left <= 0) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    struct timeval tv = {(time_t)left, (suseconds_t)((left - (double)(time_t)left) * 1e6)};
    select(fd + 1, &fds, NULL, NULL, &tv);
  }
  XCloseDisplay(d);
  fprintf(stderr, "no request to minimise \"%s\"\n", argv[1]);
  return 1;
}
