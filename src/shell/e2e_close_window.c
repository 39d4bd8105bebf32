/* Asks the window with the given title to close, as a window manager's close button does
 * (WM_DELETE_WINDOW). Used by the end-to-end tests under Xvfb, where no window manager runs.
 * Exit code 0 when a window was found, 1 otherwise. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "e2e_window_title.h"

static Window find(Display* d, Window w, const char* title) {
  if (title_matches(d, w, title)) return w;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  Window hit = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && hit == 0; ++i) hit = find(d, children[i], title);
  if (children) XFree(children);
  return hit;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0; /* a window vanished while the tree was walked */
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: till_e2e_close_window <title>\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (w == 0) {
    XCloseDisplay(d);
    return 1;
  }
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
