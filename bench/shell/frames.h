// Frames of a window as the X server has them: the window found by its title, its changes caught
// through the X DAMAGE extension, each changed picture kept at half resolution. Used by the
// start-up benchmark to tell when a window first painted and when it first looked as it looks
// once settled. Kept apart from the rest of the benchmark because Xlib's macros clash with names
// of ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace till::bench {

// A window's pixels, every second one in each direction, as 0xRRGGBB, and when it was caught
// (milliseconds since the start it belongs to).
struct Frame {
  double at_ms = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;
};

// The share of pixels in which two frames differ (1 when their sizes differ).
double frame_difference(const Frame& a, const Frame& b);
void write_ppm(const Frame& frame, const std::filesystem::path& file);

struct WatchRules {
  double same_share = 0.03;  // frames that differ in no more than this share count as the same
  std::chrono::milliseconds quiet{1500};  // settled: no other-looking frame for this long
  std::chrono::seconds limit{25};         // from the start
  bool keep_all = false;                  // keep every frame caught (WindowWatch::frames)
};

struct WindowWatch {
  double first_paint_ms = -1;  // the first frame with anything but black in its middle
  double settled_ms = -1;      // the first frame that already looks like the settled one
  int frames_before = 0;       // frames caught before that one
  std::optional<Frame> first, settled;
  std::vector<Frame> frames;  // with keep_all
};

// Watches the window titled `title` of a process started at `start` until it has settled or the
// limit has passed. Needs the X display of DISPLAY.
WindowWatch watch_window(const char* title, std::chrono::steady_clock::time_point start,
                         const WatchRules& rules = {});

// X errors about windows that vanish while the tree is walked are ignored.
void ignore_x_errors();

}  // namespace till::bench
