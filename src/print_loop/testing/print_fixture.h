// Test fixture of the print loop: a real till.sqlite in a temporary folder, the fake cloud over
// TLS with a paired device, a Printing over both with millisecond pauses, settings set by the
// test, every emitted event and log line recorded, and in-memory printers that keep the lines of
// every document they receive (or fail as told). Tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud.h"
#include "localdb/shared_db.h"
#include "localdb/testing/temp_dir.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "print_loop/print_loop.h"
#include "spool/escpos.h"

namespace till::print_loop::testing {

// The lines of one ESC/POS document as the printers here receive them (ESC @, ESC t n, lines
// ended by LF, ESC d 4, optional GS V 66 0).
inline std::vector<std::string> document_lines(std::string_view bytes, Codepage cp) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  // Both prefixes are optional: ESC @ takes two bytes, ESC t three with its table number. That
  // number is skipped, as the text is decoded with the code page passed in.
  if (bytes.substr(0, 2) == "\x1b@") i = 2;
  if (bytes.substr(i, 2) == "\x1bt") i += 3;
  // The literal is split because a hex escape swallows every hex digit after it, and "d" is one.
  // Everything from the first ESC d on, the feed and the cut, is left out of the lines.
  std::size_t end = bytes.find(
      "\x1b"
      "d",
      i);
  if (end == std::string_view::npos) end = bytes.size();
  std::string_view body = bytes.substr(i, end - i);
  std::size_t start = 0;
  // A last LF adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and
  // "b".
  while (start < body.size()) {
    std::size_t lf = body.find('\n', start);
    if (lf == std::string_view::npos) lf = body.size();
    lines.push_back(decode_codepage(body.substr(start, lf - start), cp));
    start = lf + 1;
  }
  return lines;
}

// In-memory printers keyed by printer id.
class MemoryPrinters {
 public:
  struct Document {
    std::string printer;
    std::vector<std::string> lines;
    bool cut = false;
  };
  // The next n sends to that printer fail with the text (n = 0: always).
  void fail(const std::string& id, std::string text, int n = 0) {
    std::lock_guard<std::mutex> l(mu_);
    // Zero is stored as -1, which the countdown in send never touches, so the failure lasts until
    // heal.
    failures_[id] = {std::move(text), n == 0 ? -1 : n};
  }
  void heal(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    failures_.erase(id);
  }
  // Only the probe looks at this flag; send still accepts documents for such a printer.
  void paper_out(const std::string& id, bool out) {
    std::lock_guard<std::mutex> l(mu_);
    paper_out_[id] = out;
  }
  // Set this before printing starts, since send reads it without a lock.
  void hold(std::chrono::milliseconds d) { hold_ = d; }
  // While the gate is closed every send waits at the printer (at most 30 s, so that a test that
  // fails with it closed still ends), however slow the machine: a print stays in progress until
  // the test opens it.
  void close_gate() {
    std::lock_guard<std::mutex> l(gate_mu_);
    gate_closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> l(gate_mu_);
      gate_closed_ = false;
    }
    // Several workers may be waiting at the gate, one for each printer, so all are woken.
    gate_cv_.notify_all();
  }
  std::vector<Document> documents() const {
    std::lock_guard<std::mutex> l(mu_);
    return docs_;
  }
  std::vector<Document> documents_of(const std::string& id) const {
    std::vector<Document> out;
    // documents() takes mu_ itself and returns a copy, so this method must not hold the mutex,
    // which is not recursive.
    for (auto& d : documents())
      if (d.printer == id) out.push_back(d);
    return out;
  }
  // Failed sends count too, so this can be higher than the number of documents.
  int sends(const std::string& id) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = sends_.find(id);
    return it == sends_.end() ? 0 : it->second;
  }
  int probes(const std::string& id) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = probes_.find(id);
    return it == probes_.end() ? 0 : it->second;
  }
  std::vector<std::chrono::steady_clock::time_point> send_times(const std::string& id) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = times_.find(id);
    return it == times_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
  }
  int health_checks() const { return health_.load(); }

  // The returned functions keep a pointer to this object, which must outlive each Printing that
  // uses them.
  PrinterIo io() {
    PrinterIo io;
    io.send = [this](const PrinterConfig& p, std::string_view bytes) -> Status {
      // The delay and the gate come before mu_ is taken, so a waiting send blocks neither other
      // printers nor a test that reads the counters.
      if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
      {
        std::unique_lock<std::mutex> g(gate_mu_);
        gate_cv_.wait_for(g, std::chrono::seconds(30), [this] { return !gate_closed_; });
      }
      std::lock_guard<std::mutex> l(mu_);
      ++sends_[p.id];
      times_[p.id].push_back(std::chrono::steady_clock::now());
      if (auto it = failures_.find(p.id); it != failures_.end()) {
        std::string text = it->second.first;
        // After fail(id, text, 2) the first send lowers the count to 1, the second to 0 and
        // removes the entry, and the third prints. The text is copied first because erase destroys
        // it.
        if (it->second.second > 0 && --it->second.second == 0) failures_.erase(it);
        // The qualified name is needed because the member fail hides the one of the namespace.
        return ::till::fail(text);
      }
      bool cut = bytes.find("\x1dV") != std::string_view::npos;
      docs_.push_back({p.id, document_lines(bytes, p.codepage), cut});
      return {};
    };
    io.probe = [this](const PrinterConfig& p) -> Result<PaperStatus> {
      std::lock_guard<std::mutex> l(mu_);
      ++probes_[p.id];
      // A printer with paper answers with an error, not with a good status, so tests see the case
      // of a device that does not reply to the query.
      if (paper_out_[p.id]) return PaperStatus::PaperOut;
      return ::till::fail(std::string("no answer"));
    };
    io.health = [this](const PrinterConfig&) -> std::optional<HealthCheck> {
      ++health_;
      return HealthCheck{"ready", std::nullopt};
    };
    return io;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, int>> failures_;
  std::map<std::string, bool> paper_out_;
  std::vector<Document> docs_;
  std::map<std::string, int> sends_;
  std::map<std::string, int> probes_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> times_;
  std::atomic<int> health_{0};
  std::chrono::milliseconds hold_{0};
  // A mutex of its own lets sends wait at the gate while mu_ stays free.
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool gate_closed_ = false;
};

// With kitchen_default true the printer also takes tickets whose station no printer lists; pass
// false to bind it to its stations alone.
inline PrinterConfig printer(const std::string& id, std::uint8_t width,
                             std::vector<std::string> stations = {}, bool kitchen_default = true) {
  PrinterConfig p;
  p.id = id;
  p.name = "Принтер " + id;
  p.host = "127.0.0.1";
  p.width = width;
  p.stations = std::move(stations);
  p.kitchen_default = kitchen_default;
  return p;
}

// Waits up to 10 s for pred.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the limit catches a condition that came true during the final sleep, and
  // makes sure pred runs at least once even with a zero limit.
  return pred();
}

// Each test gets its own database, cloud, pools and Printing. To change config, pauses or the
// printer output, a test sets them and calls make_printing again; the database and network state
// are kept, so rows of the earlier Printing are still there.
class PrintFixture : public ::testing::Test {
 protected:
  ::till::testing::TempDir dir;
  fake_cloud::FakeCloud cloud;
  std::shared_ptr<credentials::MemoryCredentialBackend> backend =
      std::make_shared<credentials::MemoryCredentialBackend>();
  std::shared_ptr<net::NetState> net;
  std::shared_ptr<localdb::SharedDb> db;
  ThreadPool tasks{4, "test-tasks"};
  ThreadPool blocking{2, "test-blocking"};
  MemoryPrinters printers;
  std::shared_ptr<Printing> p;
  PrintLoopConfig config = fast_config();
  PrintPauses pauses = fast_pauses();  // make_printing reads both

  // Guards ctx, events and logs, which the callbacks given to Printing use from other threads
  // while the test reads them.
  mutable std::mutex mu;
  PrintContext ctx;
  std::vector<PrintEvent> events;
  std::vector<std::tuple<LogLevel, std::string, std::string>> logs;

  static PrintLoopConfig fast_config() {
    PrintLoopConfig c;
    c.heartbeat_interval = std::chrono::milliseconds(200);
    c.claim_idle_wait = std::chrono::milliseconds(30);
    c.claim_backoff_max = std::chrono::milliseconds(300);
    c.printer_watch_interval = std::chrono::milliseconds(100);
    c.render_timeout = std::chrono::milliseconds(300);
    c.claim_blocked_wait = std::chrono::milliseconds(100);
    c.report_interval = std::chrono::milliseconds(100);
    c.claim_wait_ms = 300;
    return c;
  }

  // A busy ticket key is looked at every 5 ms and given up after 200 ms, so about 40 tries.
  static PrintPauses fast_pauses() {
    PrintPauses s;
    s.busy_pause = std::chrono::milliseconds(10);
    s.same_key_retry = std::chrono::milliseconds(5);
    s.same_key_give_up = std::chrono::milliseconds(200);
    s.worker_retry_base = std::chrono::milliseconds(20);
    s.report_backoff_start = std::chrono::milliseconds(10);
    s.local_wait_bound = std::chrono::milliseconds(500);
    s.render_listener_wait = std::chrono::milliseconds(1000);
    return s;
  }

  // Adds a device to the fake cloud and stores its key under the entry the till reads, together
  // with the cloud's address.
  void pair() {
    std::string token = cloud.add_device(fake_cloud::PairMode::Rotating);
    auto record = net::serialize_device_key_record(
        {net::KeyKind::Rotating, SecretString(token), cloud.base_url()});
    backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  }

  void SetUp() override {
    auto opened = localdb::open_local_db(dir.path() / "till.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened).value();
    net::NetOptions o;
    o.http.extra_ca_file = cloud.ca_file();
    auto keys = std::make_shared<credentials::DeviceKeyStore>(
        std::make_shared<credentials::CredentialStore>(backend));
    auto built = net::new_net_state(
        keys, [this] { return std::optional<std::string>(cloud.base_url()); }, "1.4.2",
        [](const std::string&) {}, o);
    ASSERT_TRUE(built.ok()) << built.error();
    net = std::move(built).value();
    pair();
    // One kitchen printer of width 48 is the default, so a ticket needs a variant of that width
    // unless the test calls set_printers.
    ctx.printers = {printer("p1", 48)};
    make_printing();
  }

  // A fresh Printing over the memory printers, or over the given printer output.
  void make_printing(std::optional<PrinterIo> io = std::nullopt) {
    // The old loop is stopped first, as it shares the pools, the database and the event list with
    // the new one.
    if (p) p->stop();
    PrintEnv env;
    env.tasks = &tasks;
    env.blocking = &blocking;
    env.io = io ? std::move(*io) : printers.io();
    env.pauses = pauses;
    env.log = [this](LogLevel level, std::string_view source, std::string_view message) {
      std::lock_guard<std::mutex> l(mu);
      logs.emplace_back(level, std::string(source), std::string(message));
    };
    p = build_printing_state(
        net, db,
        [this] {
          // The context is copied at each call, so a printer list set later counts for tickets
          // whose printers are not chosen yet.
          std::lock_guard<std::mutex> l(mu);
          return ctx;
        },
        [this](const PrintEvent& e) {
          std::lock_guard<std::mutex> l(mu);
          events.push_back(e);
        },
        "1.4.2", config, std::move(env));
    // The window is up and answers render requests unless a test says otherwise.
    set_render_listener(*p, true);
  }

  void TearDown() override {
    // The gate opens first, or a send waiting there could hold up the stop for as long as 30 s.
    // The pools stop last because the loop runs its work on them.
    printers.open_gate();
    // p is null when an assertion in SetUp failed, as googletest still calls TearDown then.
    if (p) p->stop();
    tasks.stop();
    blocking.stop();
  }

  // How many local commands wait for the result of that row.
  std::size_t waiting_on(const std::string& row_id) {
    std::lock_guard<std::mutex> l(p->waiters_mu);
    // find is used so that asking about an unknown row adds no entry to the map.
    auto it = p->result_waiters.find(row_id);
    return it == p->result_waiters.end() ? 0 : it->second.size();
  }

  void set_printers(std::vector<PrinterConfig> list) {
    std::lock_guard<std::mutex> l(mu);
    ctx.printers = std::move(list);
  }

  template <class T>
  std::vector<T> events_of() const {
    std::lock_guard<std::mutex> l(mu);
    std::vector<T> out;
    for (const auto& e : events)
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }

  std::vector<std::string> log_lines(LogLevel level) const {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& [lv, source, message] : logs)
      if (lv == level) out.push_back(source + ": " + message);
    return out;
  }

  // The results delivered to "print:job", waiting until there are n.
  std::vector<PrintResult> wait_results(std::size_t n) {
    // A timeout is not reported here: the caller gets the results there are and must check their
    // number.
    eventually([&] { return events_of<PrintResult>().size() >= n; });
    return events_of<PrintResult>();
  }

  // Empty also when the database cannot be locked or the read fails, so an empty answer alone does
  // not prove that the row is gone.
  std::optional<PrintJob> row(const std::string& id) {
    auto l = db->lock();
    if (!l) return std::nullopt;
    auto r = load_print_job(l->conn(), id);
    if (!r) return std::nullopt;
    return *r;
  }

  // Runs one local command to its answer.
  Result<PrintResult> local(std::function<void(LocalAnswer)> call) {
    // The promise is shared with the callback, so an answer that comes after the 10 s limit still
    // finds it alive. The command must answer only once, since a second set_value throws.
    auto done = std::make_shared<std::promise<Result<PrintResult>>>();
    auto fut = done->get_future();
    call([done](Result<PrintResult> r) { done->set_value(std::move(r)); });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return ::till::fail(std::string("no answer"));
    return fut.get();
  }
};

// The station flag must match the ticket's routing: dispatch_ticket takes a variant with station
// true only when the printer choice carries a station name, and one with false otherwise.
inline Variant variant(std::uint32_t width, bool station, std::vector<std::string> lines) {
  return Variant{width, station, std::move(lines)};
}

}  // namespace till::print_loop::testing
