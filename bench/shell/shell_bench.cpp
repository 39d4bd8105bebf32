// Start-up benchmark of the desktop shell. For the real program (build/tillora) and for a bare
// WebKitGTK window that loads an empty page (this program run with --floor), each iteration starts
// the process with fresh XDG folders and measures:
//  - the time from the process start to the first paint of its window: the first moment the
//    window is viewable and its pixels are no longer the unpainted black;
//  - the resident memory of the native process (VmRSS) one second after the first paint.
// The figures are reported against the floor as ratios. Run under a display:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/shell/shell_bench
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFloorTitle = "till-floor";
constexpr const char* kTillTitle = "Velmor Касса";
std::string g_self;

int run_floor() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kFloorTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><html><body></body></html>",
                            "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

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

// Viewable and painted: a sample of pixels that is not all black.
bool painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 8) return false;
  XImage* img = XGetImage(d, w, a.width / 2 - 4, a.height / 2 - 4, 8, 8, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  bool any = false;
  for (int y = 0; y < 8 && !any; ++y)
    for (int x = 0; x < 8 && !any; ++x) any = (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
  XDestroyImage(img);
  return any;
}

long rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Sample {
  double first_paint_ms = -1;
  long rss_kib = -1;
};

Sample start_once(const std::string& program, std::vector<std::string> args, const char* title) {
  Sample s;
  char tmpl[] = "/tmp/till-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) return s;
  for (const char* sub : {"data", "cache", "config"}) fs::create_directories(fs::path(dir) / sub);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return s;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (std::string(dir) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(dir) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(dir) + "/config").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2), dup2(null, 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = t0 + std::chrono::seconds(20);
  Window w = 0;
  while (Clock::now() < deadline) {
    if (w == 0) w = find_window(d, DefaultRootWindow(d), title);
    if (w != 0 && painted(d, w)) {
      s.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (s.first_paint_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s.rss_kib = rss_kib(pid);
  }
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  XCloseDisplay(d);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return s;
}

struct Totals {
  double paint_ms = 0;
  double rss_mib = 0;
  int n = 0;
};
Totals g_till, g_floor;

void measure(benchmark::State& state, const std::string& program, std::vector<std::string> args,
             const char* title, Totals& totals) {
  for (auto _ : state) {
    Sample s = start_once(program, args, title);
    if (s.first_paint_ms < 0) {
      state.SkipWithError("the window did not paint within 20 s");
      return;
    }
    state.SetIterationTime(s.first_paint_ms / 1000.0);
    totals.paint_ms += s.first_paint_ms;
    totals.rss_mib += s.rss_kib / 1024.0;
    totals.n += 1;
  }
  state.counters["first_paint_ms"] = totals.paint_ms / totals.n;
  state.counters["rss_mib"] = totals.rss_mib / totals.n;
}

void BM_FloorBareWebView(benchmark::State& state) {
  measure(state, g_self, {"--floor"}, kFloorTitle, g_floor);
}
void BM_Tillora(benchmark::State& state) {
  measure(state, TILL_TILLORA_PATH, {}, kTillTitle, g_till);
}
BENCHMARK(BM_FloorBareWebView)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tillora)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::read_symlink("/proc/self/exe").string();
  if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return run_floor();
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print("shell_bench: no display; run it under xvfb-run and dbus-run-session\n");
    return 0;
  }
  // Windows come and go while the tree is walked: ignore errors about vanished ones.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_till.n > 0 && g_floor.n > 0) {
    double tp = g_till.paint_ms / g_till.n, fp = g_floor.paint_ms / g_floor.n;
    double tr = g_till.rss_mib / g_till.n, fr = g_floor.rss_mib / g_floor.n;
    fmt::print("first paint: tillora {:.0f} ms, floor {:.0f} ms, ratio {:.2f}\n", tp, fp, tp / fp);
    fmt::print("resident memory: tillora {:.1f} MiB, floor {:.1f} MiB, ratio {:.2f}\n", tr, fr,
               tr / fr);
  }
  return 0;
}
