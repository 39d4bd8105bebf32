/* For the end-to-end tests' X tools: whether a window's title (_NET_WM_NAME) is the given one. */
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

static inline int title_matches(Display* d, Window w, const char* title) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int found = 0;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success && data != NULL) {
    found = strcmp((const char*)data, title) == 0;
    XFree(data);
  }
  return found;
}
