// Start-up benchmark of the desktop shell, in turns, each start with fresh XDG folders:
//  - the floor: a bare WebKitGTK window (this program run with --floor) loading an empty page
//    whose background has a colour of its own, so that its first paint is the page's and not
//    the toolkit's background;
//  - the till with a fresh data folder, to the pairing screen;
//  - the till paired with the loopback fake cloud and a day of data (10 000 orders in the mirror,
//    500 unsent operations, 20 staff passes and the staff list kept from the last login screen,
//    200 cached photos, a 1 000-item menu), to the login tiles with their photos.
// Each start is timed from the process start to the first frame of its window that already
// looks as the window looks once it has settled: the window's frames are caught through the
// X DAMAGE extension, the settled frame is the last one before the window stayed unchanged for
// 1.5 s, and frames that differ from it in no more than 3 % of their pixels (a text cursor, the
// focus ring of the field that has the focus, the connection badge) count as the same; a blank
// or half-built window differs in far more. Frames shown before that one (blank, half built) are
// counted. Also: the first paint (any pixels but the unpainted black) and the resident memory
// one second after the settled frame. Ratios are the medians of the per-turn ratios to the
// floor. The till's start line with its stages is printed for the last start of each kind, and
// the frames of the last start of each kind are written as PPM files to TILL_BENCH_FRAMES (when
// set). Run under a display with the keyring:
//   scripts/with-services --desktop build/bench/shell/shell_bench
// Two builds of the till under the same load: TILL_BENCH_OTHER=<the other tillora> starts it
// too in every turn (first in every other turn), as "fresh-b" and "paired-b", and prints each
// turn's pair and the median of the turns' ratios of b to the build's own. TILL_BENCH_TURNS sets
// the number of turns (7).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/shell/frames.h"
#include "fake_cloud.h"
#include "json/json.h"
#include "localdb/shared_db.h"
#include "location_id.h"
#include "net/key_record.h"
#include "photos/image.h"
#include "photos/photo_key.h"
#include "photos/store.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/key_store.h"
#include "reducer/store_reducer.h"
#include "store/enqueue.h"
#include "store/meta.h"
#include "store/mirror.h"
#include "store/ref_cache.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using till::json::Json;

constexpr const char* kFloorTitle = "till-floor";
constexpr const char* kTillTitle = "Velmor Касса";
constexpr const char* kIdentifier = "kz.velmor.revor";
// The floor page's background, away from the toolkit's greys.
constexpr unsigned kFloorColour = 0x2f6fa8;
std::string g_self;

int run_floor() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kFloorTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  std::string page =
      fmt::format("<!DOCTYPE html><html><body style=\"margin:0;background:#{:06x}\"></body></html>",
                  kFloorColour);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- Starts ----

struct Start {
  till::bench::WindowWatch window;
  long rss_kib = -1;
  std::string stage_line;  // the till's "start stages" line
};

long rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Folders {
  fs::path root;
  explicit Folders(const fs::path& from = {}) {
    char tmpl[] = "/tmp/till-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* sub : {"data", "cache", "config"}) fs::create_directories(root / sub);
    if (!from.empty()) fs::copy(from, root / "data", fs::copy_options::recursive);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Start start_once(const std::string& program, std::vector<std::string> args, const char* title,
                 const fs::path& data = {}, std::map<std::string, std::string> env = {}) {
  Start s;
  Folders folders(data);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", (folders.root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folders.root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folders.root / "config").c_str(), 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2), dup2(null, 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  till::bench::WatchRules rules;
  rules.keep_all = std::getenv("TILL_BENCH_FRAMES") != nullptr;
  s.window = till::bench::watch_window(title, t0, rules);
  if (s.window.settled_ms >= 0) {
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
  std::ifstream log(folders.root / "data" / kIdentifier / "logs" / "till.log");
  std::string line;
  while (std::getline(log, line))
    if (line.find("start stages") != std::string::npos) s.stage_line = line;
  return s;
}

// ---- The paired till with a day of data ----

struct PairedTill {
  till::fake_cloud::FakeCloud cloud;
  fs::path template_dir;  // the data home: <identifier>/{till.sqlite, config.json, photos}
  std::string ca_file;

  PairedTill() {
    char tmpl[] = "/tmp/till-bench-paired-XXXXXX";
    template_dir = ::mkdtemp(tmpl);
    ca_file = cloud.ca_file();
    const fs::path folder = template_dir / kIdentifier;
    fs::create_directories(folder);
    std::ofstream(folder / "config.json")
        << R"({"serverUrl":")" << cloud.base_url() << R"(","fullscreen":false,"language":"ru"})";
    token = cloud.add_device(till::fake_cloud::PairMode::Legacy);

    auto db = till::localdb::open_local_db(folder / "till.sqlite").value();
    till::store::TillStore till(db, till::reducer::make_store_reducer(), false);
    (void)till::store::write_meta_value(*db, {{"location_id", till::fake_cloud::kLocationId},
                                              {"device_id", "device-1"},
                                              {"till_code", "K1"}});
    photos_and_staff(folder);
    staff_list(till);
    menu(till);
    orders(*db);
    unsent(till);
    passes(*db);
  }
  ~PairedTill() {
    std::error_code ec;
    fs::remove_all(template_dir, ec);
  }

  // The device key in the session's keyring, put there before a paired start and taken away
  // before a fresh one (the keyring is the computer's, not the data folder's).
  std::string token;
  till::credentials::DeviceKeyStore keys{std::make_shared<till::credentials::CredentialStore>(
      till::credentials::make_secret_service_backend())};
  void install_key() {
    if (auto saved = keys.save(till::net::serialize_device_key_record(
            {till::net::KeyKind::Legacy, till::SecretString(token), cloud.base_url()}));
        !saved) {
      fmt::print(stderr, "shell_bench: the device key was not saved: {}\n", saved.error());
    }
  }
  void remove_key() {
    if (auto removed = keys.remove(); !removed)
      fmt::print(stderr, "shell_bench: the device key was not removed: {}\n", removed.error());
  }

  // 20 staff with photos and 180 menu photos, all cached.
  void photos_and_staff(const fs::path& folder) {
    till::photos::PhotoStore store(folder / "photos");
    std::vector<std::uint8_t> rgb(320 * 240 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::string jpeg = till::photos::encode_jpeg(rgb, 320, 240, 85).value();
    for (int i = 0; i < 200; ++i) {
      const std::string url = i < 20 ? fmt::format("https://photos.velmor.example/staff/{}.jpg", i)
                                     : fmt::format("https://photos.velmor.example/menu/{}.jpg", i);
      (void)till::photos::save_photo(store, till::photos::photo_key_of_url(url), jpeg);
      if (i < 20) {
        cloud.add_staff(fmt::format("m{}", i), fmt::format("Сотрудник {}", i), "123456", "{}", url);
      }
    }
  }

  // The staff list as the till keeps it from the login screen's last fetch: the server's answer
  // for the same 20 members, in the server's order.
  static void staff_list(till::store::TillStore& till) {
    std::map<std::string, Json> by_id;
    for (int i = 0; i < 20; ++i) {
      const std::string member = fmt::format("m{}", i);
      by_id[member] = {{"membershipId", member},
                       {"name", fmt::format("Сотрудник {}", i)},
                       {"photoUrl", fmt::format("https://photos.velmor.example/staff/{}.jpg", i)}};
    }
    Json staff = Json::array();
    for (auto& [member, entry] : by_id) staff.push_back(std::move(entry));
    (void)till::store::store_ref_entry(till, "staff", till::json::write_canonical(staff),
                                       1765699200000);
  }

  static std::string id(int kind, int n) {
    return fmt::format("00000000-0000-4000-8{}00-{:012}", kind, n);
  }

  void menu(till::store::TillStore& till) {
    Json groups = Json::array();
    Json categories = Json::array();
    Json items = Json::array();
    Json location_items = Json::array();
    for (int i = 0; i < 20; ++i)
      categories.push_back(
          {{"id", id(3, i)}, {"name", fmt::format("Категория {}", i)}, {"sort", i}});
    groups.push_back({{"id", id(1, 1)},
                      {"name", "Размер"},
                      {"minSelect", 1},
                      {"maxSelect", 1},
                      {"modifiers", Json::array({{{"id", id(2, 1)}, {"name", "Малый"}},
                                                 {{"id", id(2, 2)}, {"name", "Большой"}}})}});
    const char* dishes[] = {"плов", "лагман", "суп", "чай", "салат"};
    for (int i = 0; i < 1000; ++i) {
      items.push_back(
          {{"id", id(4, i)},
           {"categoryId", id(3, i % 20)},
           {"name", fmt::format("Блюдо номер {} {}", i, dishes[i % 5])},
           {"description", "Домашнее, по рецепту шефа"},
           {"imageUrl", i < 180
                            ? Json(fmt::format("https://photos.velmor.example/menu/{}.jpg", i + 20))
                            : Json(nullptr)},
           {"basePrice", 100000 + i},
           {"modifierGroupIds", i % 10 == 0 ? Json::array({id(1, 1)}) : Json::array()}});
      location_items.push_back({{"itemId", id(4, i)},
                                {"price", 100000 + i * 10},
                                {"isAvailable", i % 25 != 0},
                                {"stopped", i % 25 == 0}});
    }
    Json menu = {{"organization", {{"id", id(5, 1)}, {"name", "Кафе"}, {"currency", "KZT"}}},
                 {"locations", Json::array({{{"id", till::fake_cloud::kLocationId},
                                             {"name", "Центр"},
                                             {"items", location_items}}})},
                 {"categories", categories},
                 {"items", items},
                 {"modifierGroups", groups}};
    (void)till::store::store_ref_entry(till, "menu", till::json::write_canonical(menu),
                                       1765699200000);
  }

  static Json order(int n) {
    Json lines = Json::array();
    for (int k = 0; k < 4; ++k) {
      lines.push_back({{"id", fmt::format("o{}-l{}", n, k)},
                       {"menuItemId", id(4, (n + k) % 1000)},
                       {"name", "Лагман домашний"},
                       {"qty", 1 + k},
                       {"unitPrice", 250000},
                       {"total", 250000 * (1 + k)},
                       {"modifiers", Json::array()}});
    }
    return {{"id", fmt::format("order-{}", n)},
            {"locationId", till::fake_cloud::kLocationId},
            {"number", n},
            {"status", n % 7 == 0 ? "open" : "closed"},
            {"type", "table"},
            {"items", lines},
            {"total", 2500000},
            {"revision", 3}};
  }

  static void orders(till::localdb::SharedDb& db) {
    for (int n = 1; n <= 10000; ++n)
      (void)till::store::put_server_order(db, order(n), 1765699200000);
  }

  // 500 operations on 50 open orders, not yet sent.
  static void unsent(till::store::TillStore& till) {
    for (int n = 0; n < 500; ++n) {
      const std::string order_id = fmt::format("order-{}", 7 * (n % 50 + 1));
      Json op = {{"opId", fmt::format("op-{}", n)},
                 {"idempotencyKey", fmt::format("idem-{}", n)},
                 {"kind", "order.status"},
                 {"v", 1},
                 {"orderId", order_id},
                 {"entityKeys", Json::array({"order:" + order_id})},
                 {"payload", {{"orderId", order_id}, {"status", "cooking"}}},
                 {"display", {{"staffName", "Сотрудник 1"}}},
                 {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
                 {"clientTime", 1765699200000 + n},
                 {"serverTimeEstimate", 1765699200000 + n},
                 {"createdAt", 1765699200000 + n}};
      (void)till::store::enqueue_op(till, op, {}, std::nullopt);
    }
  }

  // Passes as sealing leaves them; their sealed secrets are never opened here.
  static void passes(till::localdb::SharedDb& db) {
    auto lock = db.lock();
    auto& conn = lock->conn();
    for (int i = 0; i < 20; ++i) {
      const std::string sql = fmt::format(
          "INSERT INTO staff_offline (membership_id, name, grants, pass_id, sealed_secret, salt, "
          "kdf_params, pin_version, issued_at, expires_at) VALUES ('m{0}', 'Сотрудник {0}', "
          "'{{}}', 'pass-{0}', x'00', x'00', '{{\"m\":65536,\"t\":3,\"p\":1}}', 1, "
          "1765699200000, 4102444800000)",
          i);
      (void)conn.exec(sql.c_str());
    }
  }
};

PairedTill& paired() {
  static PairedTill p;
  return p;
}

// ---- In turns ----

struct Series {
  std::vector<double> settled, first, ratio, rss;
  std::vector<int> before;
  Start last;
};
std::map<std::string, Series> g_series;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The GPU shader cache of the machine's GL (Mesa's; software rendering under Xvfb): shared by
// every start, floor and till, as a machine's own cache is, and filled by one start of each kind
// before the timed turns. A fresh data folder is the till's; the shader cache is the computer's.
struct ShaderCache {
  fs::path dir;
  ShaderCache() {
    char tmpl[] = "/tmp/till-bench-shaders-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~ShaderCache() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_StartsInTurns(benchmark::State& state) {
  PairedTill& p = paired();
  static ShaderCache shaders;
  const std::map<std::string, std::string> env = {{"TILL_EXTRA_CA_FILE", p.ca_file},
                                                  {"MESA_SHADER_CACHE_DIR", shaders.dir}};
  const std::map<std::string, std::string> floor_env = {{"MESA_SHADER_CACHE_DIR", shaders.dir}};
  // TILL_BENCH_OTHER: a second build of the till, started in the same turns ("fresh-b",
  // "paired-b"), so that two builds are compared under the same load.
  const char* other = std::getenv("TILL_BENCH_OTHER");
  auto fresh_start = [&](const std::string& program = TILL_TILLORA_PATH) {
    p.remove_key();
    return start_once(program, {}, kTillTitle, {}, env);
  };
  auto paired_start = [&](const std::string& program = TILL_TILLORA_PATH) {
    p.install_key();
    return start_once(program, {}, kTillTitle, p.template_dir, env);
  };
  start_once(g_self, {"--floor"}, kFloorTitle, {}, floor_env);
  fresh_start();
  paired_start();
  if (other != nullptr) paired_start(other);
  int turn = 0;
  for (auto _ : state) {
    Start floor = start_once(g_self, {"--floor"}, kFloorTitle, {}, floor_env);
    // With a second build, every other turn starts it first.
    std::optional<Start> fresh_b, day_b;
    auto start_b = [&] {
      fresh_b = fresh_start(other);
      day_b = paired_start(other);
    };
    const bool b_first = other != nullptr && turn++ % 2 == 1;
    if (b_first) start_b();
    Start fresh = fresh_start();
    Start day = paired_start();
    if (other != nullptr && !b_first) start_b();
    if (floor.window.settled_ms < 0 || fresh.window.settled_ms < 0 || day.window.settled_ms < 0) {
      state.SkipWithError("a window did not settle within the limit");
      return;
    }
    if (other != nullptr) {
      // Each turn's two builds side by side: settled frame, and the till's own "window shown at".
      auto shown = [](const Start& s) {
        auto at = s.stage_line.rfind("shown at ");
        return at == std::string::npos ? std::string("?") : s.stage_line.substr(at + 9);
      };
      fmt::print("turn {}: paired {:.0f} ms (shown at {}), paired-b {:.0f} ms (shown at {})\n",
                 turn, day.window.settled_ms, shown(day), day_b ? day_b->window.settled_ms : -1.0,
                 day_b ? shown(*day_b) : std::string("?"));
    }
    state.SetIterationTime(
        (floor.window.settled_ms + fresh.window.settled_ms + day.window.settled_ms) / 1000.0);
    for (auto [name, s] :
         {std::pair<const char*, Start*>{"floor", &floor}, {"fresh", &fresh}, {"paired", &day}}) {
      Series& series = g_series[name];
      series.settled.push_back(s->window.settled_ms);
      series.first.push_back(s->window.first_paint_ms);
      series.ratio.push_back(s->window.settled_ms / floor.window.settled_ms);
      series.rss.push_back(static_cast<double>(s->rss_kib) / 1024.0);
      series.before.push_back(s->window.frames_before);
      series.last = std::move(*s);
    }
    for (auto [name, s] : {std::pair<const char*, std::optional<Start>*>{"fresh-b", &fresh_b},
                           {"paired-b", &day_b}}) {
      if (!s->has_value() || (*s)->window.settled_ms < 0) continue;
      Series& series = g_series[name];
      series.settled.push_back((*s)->window.settled_ms);
      series.first.push_back((*s)->window.first_paint_ms);
      series.ratio.push_back((*s)->window.settled_ms / floor.window.settled_ms);
      series.rss.push_back(static_cast<double>((*s)->rss_kib) / 1024.0);
      series.before.push_back((*s)->window.frames_before);
      series.last = std::move(**s);
    }
  }
  state.counters["floor_ms"] = median(g_series["floor"].settled);
  state.counters["fresh_ms"] = median(g_series["fresh"].settled);
  state.counters["paired_ms"] = median(g_series["paired"].settled);
}
// TILL_BENCH_TURNS: how many turns (7 by default); more turns steady the medians on a noisy host.
int turns() {
  const char* v = std::getenv("TILL_BENCH_TURNS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 7;
}
BENCHMARK(BM_StartsInTurns)->UseManualTime()->Iterations(turns())->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::read_symlink("/proc/self/exe").string();
  if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return run_floor();
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print("shell_bench: no display; run it under scripts/with-services --desktop\n");
    return 0;
  }
  // Windows come and go while the tree is walked: ignore errors about vanished ones.
  till::bench::ignore_x_errors();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The second build against the first, turn by turn.
  for (const char* name : {"fresh", "paired"}) {
    const Series& a = g_series[name];
    const Series& b = g_series[std::string(name) + "-b"];
    if (b.settled.size() != a.settled.size() || a.settled.empty()) continue;
    std::vector<double> r;
    for (std::size_t i = 0; i < a.settled.size(); ++i) r.push_back(b.settled[i] / a.settled[i]);
    fmt::print("{}-b / {}: median of the turns' ratios {:.3f}\n", name, name, median(r));
  }
  const char* frames_dir = std::getenv("TILL_BENCH_FRAMES");
  for (const char* name : {"floor", "fresh", "paired", "fresh-b", "paired-b"}) {
    auto it = g_series.find(name);
    if (it == g_series.end() || it->second.settled.empty()) continue;
    Series& s = it->second;
    const auto turns_with_earlier_frames =
        std::count_if(s.before.begin(), s.before.end(), [](int n) { return n > 0; });
    fmt::print(
        "{:7} settled {:5.0f} ms, first paint {:5.0f} ms, ratio to the floor {:.2f} (median of "
        "{} turns), other frames before the settled one in {} turns, resident memory {:.1f} "
        "MiB\n",
        name, median(s.settled), median(s.first), median(s.ratio), s.settled.size(),
        turns_with_earlier_frames, median(s.rss));
    if (!s.last.stage_line.empty()) fmt::print("        {}\n", s.last.stage_line);
    if (frames_dir != nullptr) {
      const auto& w = s.last.window;
      const fs::path dir(frames_dir);
      for (std::size_t i = 0; i < w.frames.size(); ++i) {
        till::bench::write_ppm(w.frames[i],
                               dir / fmt::format("{}-{}-{:.0f}ms.ppm", name, i, w.frames[i].at_ms));
      }
    }
  }
  return 0;
}
