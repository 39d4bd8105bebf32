/*
 * Finds a window by its title, polling the X window tree, then records its changing pictures until
 * it stays quiet or the time limit passes. Damage events say when to look; each grab copies the
 * window at half resolution, and unpainted or unchanged pictures are dropped. Once watching ends,
 * the kept frames are walked backwards from the last to find the earliest one of the closing run
 * that resembles it.
 */
#include "bench/shell/frames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace till::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The title must match whole. Xlib puts a zero byte after the property data it returns, which is
// what lets strcmp read it as a string.
bool has_title(Display* d, Window w, const char* title) {
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool hit = false;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
          Success &&
      data != nullptr) {
    hit = std::strcmp(reinterpret_cast<char*>(data), title) == 0;
    XFree(data);
  }
  return hit;
}

// Depth first, since a window manager may reparent the window under a frame of its own, so it need
// not be a direct child of the root.
Window find_window(Display* d, Window w, const char* title) {
  if (has_title(d, w, title)) return w;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  Window hit = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && hit == 0; ++i) hit = find_window(d, children[i], title);
  if (children) XFree(children);
  return hit;
}

bool painted(const Frame& f) {
  if (f.px.empty()) return false;
  const int cx = f.width / 2, cy = f.height / 2;
  for (int y = cy - 2; y <= cy + 2; ++y)
    for (int x = cx - 2; x <= cx + 2; ++x)
      if (f.px[static_cast<std::size_t>(y * f.width + x)] != 0) return true;
  return false;
}

std::optional<Frame> grab(Display* d, Window w, double at_ms) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 16) return {};
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img == nullptr) return {};
  Frame f;
  f.at_ms = at_ms;
  f.width = a.width / 2;
  f.height = a.height / 2;
  // A 1280 by 800 window gives 640 by 400 entries, each sampled from the top left pixel of a 2 by
  // 2 block.
  f.px.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      f.px[static_cast<std::size_t>(y * f.width + x)] =
          static_cast<std::uint32_t>(XGetPixel(img, x * 2, y * 2) & 0xFFFFFF);
  XDestroyImage(img);
  return f;
}

}  // namespace

double frame_difference(const Frame& a, const Frame& b) {
  // An empty frame also counts as wholly different, which keeps the division below from having a
  // zero divisor.
  if (a.width != b.width || a.height != b.height || a.px.empty()) return 1.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) n += a.px[i] != b.px[i];
  return static_cast<double>(n) / static_cast<double>(a.px.size());
}

void write_ppm(const Frame& f, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  for (std::uint32_t p : f.px) {
    char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

WindowWatch watch_window(const char* title, std::chrono::steady_clock::time_point start,
                         const WatchRules& rules) {
  WindowWatch out;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return out;
  auto since_start = [start] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto deadline = start + rules.limit;
  Window w = 0;
  while (w == 0 && Clock::now() < deadline) {
    w = find_window(d, DefaultRootWindow(d), title);
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int event_base = 0, error_base = 0;
  if (w == 0 || !XDamageQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return out;
  }
  // This level reports only the change from no damage to some, so another event comes only after
  // the damage is subtracted.
  Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
  XSync(d, False);

  std::vector<Frame> frames;
  auto last_change = Clock::now();
  // Keeps a painted picture that differs from the last one kept; an other-looking one (beyond
  // the share) restarts the quiet time.
  auto take = [&] {
    // The time is read before the grab, so copying the pixels doesn't add to it.
    auto f = grab(d, w, since_start());
    if (!f || !painted(*f)) return;
    const double diff = frames.empty() ? 1.0 : frame_difference(frames.back(), *f);
    if (diff == 0) return;
    if (diff > rules.same_share) last_change = Clock::now();

    frames.push_back(std::move(*f));
  };
  // Whatever was painted before the damage object existed may raise no event, so the first picture
  // is taken unasked.
  take();
  while (Clock::now() < deadline) {
    if (!frames.empty() && Clock::now() - last_change > rules.quiet) break;
    if (XPending(d) == 0) {
      // The 50 ms timeout lets the loop recheck the quiet time and the deadline when no events
      // arrive.
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 50);
    }
    bool damaged = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == event_base + XDamageNotify) damaged = true;
    }
    if (!damaged) continue;
    // Subtract before grabbing: a change made during the grab then raises a new event instead of
    // being lost.
    XDamageSubtract(d, damage, None, None);
    take();
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  if (frames.empty()) return out;
  const Frame& last = frames.back();
  std::size_t first_settled = frames.size() - 1;
  // With differences from the last frame of 0.9, 0.02, 0.01 and 0 and a share of 0.03, this stops
  // at index 1, leaving one frame before it.
  while (first_settled > 0 && frame_difference(frames[first_settled - 1], last) <= rules.same_share)
    --first_settled;
  out.first_paint_ms = frames.front().at_ms;
  out.settled_ms = frames[first_settled].at_ms;
  out.frames_before = static_cast<int>(first_settled);
  out.first = frames.front();
  out.settled = frames[first_settled];
  if (rules.keep_all) out.frames = std::move(frames);
  return out;
}

void ignore_x_errors() {
  // Xlib's default handler ends the process on such an error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace till::bench
