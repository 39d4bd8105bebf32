/*
 * Runs an in-process HTTPS server that plays the till's cloud for tests. Requests on the serving
 * port and on the optional control port enter one dispatcher: it logs the request, tries a
 * scripted answer, then the models, then a table of exact paths, and ends in 401 or 404. State is
 * shared by the handlers and the listening threads; its mutex guards tokens, scripts, log and
 * events. Waiting answers sleep on one condition variable and are woken by the stop flag, a
 * generation counter or a new event. Models publish events through callbacks that take the same
 * mutex.
 */
#include "fake_cloud.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "attendance_model.h"
#include "bodies.h"
#include "heartbeat_model.h"
#include "json/json.h"
#include "location_id.h"
#include "order_model.h"
#include "phone_model.h"
#include "print_routes.h"
#include "staff_model.h"
#include "sync_model.h"
#include "template_model.h"
#include "test_ca.h"

namespace till::fake_cloud {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Stored names are already lower-case, so a name asked for with capitals finds nothing. Of
// repeated headers the first is returned.
std::optional<std::string> LoggedRequest::header(const std::string& lower_name) const {
  for (const auto& [n, v] : headers) {
    if (n == lower_name) return v;
  }
  return std::nullopt;
}

namespace {

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Tokens carry the device-token prefix the till's log masking recognises.
std::string new_token() {
  // Each random byte gives one character. Its low six bits index an alphabet of exactly 64, so the
  // index stays inside it and every character is equally likely; with the prefix a token has 22
  // characters.
  unsigned char bytes[18];
  RAND_bytes(bytes, sizeof bytes);
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "dvk_";
  for (unsigned char b : bytes) out += kAlphabet[b & 63];
  return out;
}

// make_device() fills one of the two tokens. The legacy grant of /device/token later gives a
// legacy device a refresh token too, and then it has both.
struct Device {
  std::string id;
  std::string refresh;  // current refresh token (empty for a legacy-only device)
  std::string legacy;   // long-lived token (empty for a rotating device)
};

// The expiry is on the steady clock, so neither the wall clock nor the offset of the server clock
// moves it.
struct AccessGrant {
  std::string device;
  Clock::time_point expires;
};

// Ids rise in the order of the event list, because an id is taken and its event appended under one
// lock. The streams rely on this to find what they have not sent yet.
struct StreamEvent {
  std::uint64_t id;
  std::string type;
  std::string data;
  bool raw = false;  // data is written as it stands, in a write of its own
};

}  // namespace

// Everything the handlers need, owned jointly by the FakeCloud, its handlers and its listening
// threads. The order of the members matters: the clock, staff, menu and shifts are passed to the
// initialisers of models declared after them, so they must come first.
struct FakeCloud::State {
  std::unique_ptr<TestCa> ca;
  std::unique_ptr<httplib::SSLServer> server;
  // Control routes on a port of their own, so that they answer while the serving port is down.
  std::unique_ptr<httplib::SSLServer> control_server;
  std::thread control_thread;
  std::shared_ptr<StaffModel> staff = std::make_shared<StaffModel>();

  // Not recursive. authorize(), make_device(), forget_device() and grant_access() expect the
  // caller to hold it, while sleep_for() and wait_for_release() take it themselves and would
  // deadlock under it.
  mutable std::mutex mu;
  std::condition_variable cv;  // stalls, delays and streams wait here
  bool stopping = false;
  // A counter rather than a flag: a waiter remembers the number it started with, so a release ends
  // the waits begun before it and leaves later ones waiting.
  std::uint64_t stall_generation = 0;
  // Works the same way for order streams: close_streams() ends the open ones, and a till that
  // reconnects gets a lasting stream.
  std::uint64_t stream_generation = 0;
  // Batches of operations received so far: a late answer waits for the till's next batch.
  std::uint64_t ops_arrivals = 0;
  // POST /__fake/order-after-apply: the next `order_drops` order or shift requests whose path
  // starts with `order_drop_path` are applied and then their connection is dropped (the answer is
  // lost).
  std::string order_drop_path;
  std::size_t order_drops = 0;

  std::map<std::string, PairMode> pairing_codes;
  std::map<std::string, Device> devices;
  std::map<std::string, std::string> refresh_index;    // refresh token -> device id
  std::map<std::string, std::string> retired_refresh;  // used refresh token -> device id
  std::map<std::string, std::string> legacy_index;     // legacy token -> device id
  std::map<std::string, AccessGrant> access;
  std::int64_t access_ttl_sec = 1500;
  // While set, authorize() refuses every token and /device/token answers with this code. The
  // tokens themselves stay, so clearing it brings the devices back.
  std::optional<std::string> revoked_code;
  std::size_t refreshes = 0;
  int next_device = 1;

  // Keyed by method and path without the query. Answers for one key are used in the order they
  // were added.
  std::map<std::pair<std::string, std::string>, std::deque<Scripted>> scripts;
  std::vector<LoggedRequest> log;
  // Goes on counting when the log is cleared, so a request still being answered cannot put its
  // status on a newer entry.
  std::uint64_t log_seq = 0;

  // One server clock for every route that stamps a time.
  std::shared_ptr<ServerClock> clock = std::make_shared<ServerClock>();
  SyncModel sync{clock};
  std::shared_ptr<MenuModel> menu = std::make_shared<MenuModel>(clock, staff);
  bool resume_answers = true;  // a resumed stream opens with "resumed" or "reset"
  std::chrono::milliseconds stream_keepalive{15000};

  // Events are kept for the life of the fake, so a stream can resume after any earlier id.
  std::vector<StreamEvent> events;
  std::uint64_t next_event_id = 1;

  PrintModel print{clock};
  TemplateModel templates;
  // The till's cash shift: the one shift state the shift, order and payment routes read.
  std::shared_ptr<ShiftModel> shifts = std::make_shared<ShiftModel>(clock, staff);
  OrderModel orders{clock, staff, shifts, menu};
  HeartbeatModel heartbeat{*clock};
  // The till's attendance key and page; waiter phones, their invitations and sessions.
  AttendanceModel attendance{clock};
  std::shared_ptr<PhoneModel> phones = std::make_shared<PhoneModel>(clock, staff, shifts);

  // Waits up to `d`; false when the server stops.
  bool sleep_for(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, d, [&] { return stopping; });
    // Running the full time is the normal end of a delay, so the answer is the stop flag and not
    // the result of the wait.
    return !stopping;
  }

  // Waits until release_stalls() moves the stall generation past `generation`; false when the
  // server stops.
  bool wait_for_release(std::uint64_t generation) {
    std::unique_lock<std::mutex> l(mu);
    // A release that came before this call has already moved the counter, so the wait ends at once
    // instead of missing it.
    cv.wait(l, [&] { return stopping || stall_generation != generation; });
    return !stopping;
  }

  // Expects `mu` to be held. Every mode but Rotating gets a long-lived token; how that token is
  // named in an answer is up to the pairing route.
  std::string make_device(PairMode mode) {
    Device d;
    d.id = "dev-" + std::to_string(next_device++);
    if (mode == PairMode::Rotating) {
      d.refresh = new_token();
      refresh_index[d.refresh] = d.id;
    } else {
      d.legacy = new_token();
      legacy_index[d.legacy] = d.id;
    }
    devices[d.id] = d;
    return d.id;
  }

  // The server forgets one device: its access, refresh and legacy tokens stop working.
  void forget_device(const std::string& device) {
    // The three indexes all map a token to a device id, so one generic loop serves them. erase()
    // returns the next element, which keeps the loop valid while it deletes. Access grants hold a
    // struct and need a loop of their own.
    auto drop = [&device](auto& index) {
      for (auto it = index.begin(); it != index.end();) {
        it = it->second == device ? index.erase(it) : std::next(it);
      }
    };
    drop(refresh_index);
    drop(retired_refresh);
    drop(legacy_index);
    for (auto it = access.begin(); it != access.end();) {
      it = it->second.device == device ? access.erase(it) : std::next(it);
    }
    devices.erase(device);
  }

  // Expects `mu` to be held. Earlier access tokens of the device stay good until their own expiry.
  std::string grant_access(const std::string& device) {
    std::string token = new_token();
    access[token] = {device, Clock::now() + std::chrono::seconds(access_ttl_sec)};
    return token;
  }

  // The device of a bearer header, or nullopt.
  std::optional<std::string> authorize(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    // Searching backwards from position 0 tests only the start of the text, so the scheme must
    // stand first and be written exactly so.
    if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
    std::string token = auth.substr(7);
    if (revoked_code) return std::nullopt;
    // An access token must be known and not yet expired; legacy tokens, looked up next, have no
    // expiry. Refresh tokens are not looked at, so they authorise nothing here.
    if (auto it = access.find(token); it != access.end() && Clock::now() < it->second.expires) {
      return it->second.device;
    }
    if (auto it = legacy_index.find(token); it != legacy_index.end()) return it->second;
    return std::nullopt;
  }
};

namespace {

void json_answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void unauthorized(httplib::Response& res) {
  json_answer(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
}

// Builds one server-sent event. The id is what the till sends back as last-event-id, and the blank
// line ends the event. The data must be a single line, since only its first line gets the "data: "
// prefix; dump() without indentation keeps to that.
std::string sse(const StreamEvent& e) {
  return "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
}

}  // namespace

// Connects the models to each other first and starts the servers last, so no request meets a
// half-connected model. Throws when the temporary file, the TLS setup or a port fails.
FakeCloud::FakeCloud(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  {
    // Approvals live with the orders; the shift routes take theirs from there.
    OrderModel* orders = &state_->orders;
    // These callbacks hold a plain pointer into State, so they must not run once State is gone.
    state_->shifts->connect(
        [orders](const std::string& id, const std::string& grant) {
          return orders->use_approval(id, grant);
        },
        [orders] { return orders->open_table_orders(); });
    state_->sync.set_request_keys(
        [orders](const std::string& key) { return orders->used_key(key); });
    // Tables make kitchen print jobs and tell the order stream of every changed table order; the
    // reports of those jobs come back to the orders.
    PrintModel* print = &state_->print;
    // A weak pointer, because State owns the orders and the orders keep this callback: a shared
    // one would form a cycle and State would never be freed.
    std::weak_ptr<State> weak = state_;
    orders->connect_tables(
        [print](const std::string& id, Json fields) {
          print->add_kitchen_job(id, std::move(fields));
        },
        [weak](const Json& order) {
          auto st = weak.lock();
          if (!st) return;
          {
            // Taking the id and appending the event under one lock keeps the ids in rising order.
            std::lock_guard<std::mutex> l(st->mu);
            st->events.push_back(
                {st->next_event_id++, "order", Json{{"kind", "updated"}, {"order", order}}.dump()});
          }
          st->cv.notify_all();
        });
    print->on_report([orders](const std::string& id, const std::string& action) {
      orders->kitchen_reported(id, action);
    });
  }
  state_->access_ttl_sec = options_.access_ttl_sec;
  state_->ca = std::make_unique<TestCa>();
  // With no path given, mkstemp() creates a file of a unique name. Only that name is needed, so
  // the descriptor is closed and write_ca() gets the path. The ownership flag makes the destructor
  // delete this file but leave one the caller chose.
  if (options_.ca_out.empty()) {
    char name[] = "/tmp/fake-cloud-ca-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("fake cloud: no temporary file");
    close(fd);
    ca_file_ = name;
    owns_ca_file_ = true;
  } else {
    ca_file_ = options_.ca_out;
  }
  state_->ca->write_ca(ca_file_);
  state_->server =
      std::make_unique<httplib::SSLServer>(state_->ca->server_cert(), state_->ca->server_key());
  if (!state_->server->is_valid()) throw std::runtime_error("fake cloud: TLS setup failed");
  // Held answers, stalls and open streams each occupy a worker for as long as they last. With a
  // small pool a few of them would leave no thread for the request that is to release them.
  state_->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  state_->server->set_tcp_nodelay(true);
  // A low limit would close a busy connection in the middle of a test.
  state_->server->set_keep_alive_max_count(100000);
  state_->server->set_keep_alive_timeout(30);
  // A change of the catalogue tells the open order streams at once, as the server does.
  std::weak_ptr<State> weak = state_;
  // The changed kind travels as a list of one, in the field "kinds".
  state_->menu->on_change([weak](const std::string& kind) {
    auto st = weak.lock();
    if (!st) return;
    {
      std::lock_guard<std::mutex> l(st->mu);
      st->events.push_back(
          {st->next_event_id++, "catalog", Json{{"kinds", Json::array({kind})}}.dump()});
    }
    st->cv.notify_all();
  });
  // Orders accepted, rejected or moved on, and the tables' requests and calls, reach the streams.
  state_->orders.set_publisher([weak](const std::string& type, const std::string& data) {
    auto st = weak.lock();
    if (!st) return;
    {
      std::lock_guard<std::mutex> l(st->mu);
      st->events.push_back({st->next_event_id++, type, data});
    }
    st->cv.notify_all();
  });
  run_server();
}

// The order matters. The flag is set and the waiters are woken first, since a handler that is
// still waiting would keep its server thread from ending. Then both servers stop and their threads
// are joined, and only after that are the server objects dropped.
FakeCloud::~FakeCloud() {
  {
    // Set under the lock, so a waiter that has just checked the flag and is about to sleep cannot
    // miss the wake-up below.
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stopping = true;
  }
  state_->orders.stop();
  state_->print.stop();
  state_->phones->stop();
  state_->cv.notify_all();
  if (state_->control_server) {
    state_->control_server->stop();
    if (state_->control_thread.joinable()) state_->control_thread.join();
  }
  state_->server->stop();
  if (thread_.joinable()) thread_.join();
  // The handlers of this server hold the state as well, so it has to go for the same reason as the
  // serving one.
  state_->control_server.reset();
  // The handlers hold the state; dropping the server breaks that cycle.
  state_->server.reset();
  if (owns_ca_file_) std::remove(ca_file_.c_str());
}

// The port stays the same through port_down() and port_up(), so an address handed out earlier
// remains right.
std::string FakeCloud::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Builds the handler chain, registers it on the server, binds the port and starts listening. All
// routes are in the table before the first thread starts, which is why lookups there take no lock.
void FakeCloud::run_server() {
  auto st = state_;
  FakeCloud* self = this;
  httplib::SSLServer& srv = *st->server;
  // Operations change the orders the order routes serve (the sync model lives in the state).
  State* raw = st.get();
  // A plain pointer, since the sync model is part of the State; holding State by shared pointer
  // here would keep it alive for ever.
  st->sync.set_applier([raw](const Json& op) { return raw->orders.apply_op(op); });

  // Every request: log it (its number in `seq`), then answer a script when one matches (true),
  // else the route.
  auto scripted_answer = [st](const httplib::Request& req, httplib::Response& res,
                              std::uint64_t& seq) -> bool {
    LoggedRequest entry;
    entry.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    entry.method = req.method;
    entry.target = req.target;
    // With no "?" in the target find() gives npos, and substr() then takes the whole text.
    entry.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [n, v] : req.headers) {
      std::string name = lower(n);
      // httplib adds these four itself; the client never sent them.
      if (name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
          name == "local_port") {
        continue;
      }
      entry.headers.emplace_back(name, v);
    }
    entry.body = req.body;
    entry.peer_port = req.remote_port;
    std::optional<Scripted> scripted;
    // Taken with the log entry, so a release that follows the request's logging lets a hold go.
    std::uint64_t logged_generation;
    {
      std::lock_guard<std::mutex> l(st->mu);
      logged_generation = st->stall_generation;
      // The number also goes back to the dispatcher, which uses it to find this entry again and
      // store the status.
      entry.seq = seq = ++st->log_seq;
      st->log.push_back(entry);
      auto it = st->scripts.find({req.method, entry.path});
      if (it != st->scripts.end() && !it->second.empty()) {
        Scripted& front = it->second.front();
        // A copy, because the front may leave the queue just below and the waits that follow run
        // without the lock.
        scripted = front;
        // The largest value means "for every call" and is not counted down. Otherwise an answer
        // with `times` 2 serves two requests and then makes way for the next in the queue.
        if (front.times != std::numeric_limits<std::size_t>::max() && --front.times == 0) {
          it->second.pop_front();
        }
      }
    }
    if (!scripted) return false;
    Scripted s = *scripted;
    // The hold comes before the delay, and both before anything is sent, so the till sees no
    // status line until they are over. If the fake stops meanwhile, the answer is 503.
    if (s.hold && !st->wait_for_release(logged_generation)) {
      res.status = 503;
      return true;
    }
    if (s.delay.count() > 0 && !st->sleep_for(s.delay)) {
      res.status = 503;
      return true;
    }
    res.status = s.status;
    for (const auto& [n, v] : s.headers) res.set_header(n, v);
    if (s.stall) {
      std::uint64_t generation;
      {
        std::lock_guard<std::mutex> l(st->mu);
        // Read only now, after a hold or delay, so the release that ended the hold does not end
        // this stall too; that takes another one.
        generation = st->stall_generation;
      }
      // The provider is called again and again, so whether the body has gone out is kept outside
      // the lambda.
      auto sent = std::make_shared<bool>(false);
      res.set_chunked_content_provider(
          s.content_type, [st, s, sent, generation](size_t, httplib::DataSink& sink) {
            // The first call sends the body at once; later calls send nothing and keep the
            // connection open.
            if (!*sent) {
              *sent = true;
              if (!s.body.empty()) sink.write(s.body.data(), s.body.size());
              return true;
            }
            std::unique_lock<std::mutex> l(st->mu);
            // Waits in slices of 200 ms, so control returns to httplib between them.
            st->cv.wait_for(l, std::chrono::milliseconds(200),
                            [&] { return st->stopping || st->stall_generation != generation; });
            // False without done() breaks the chunked body off, so the till sees a lost connection
            // and not a finished answer.
            return !(st->stopping || st->stall_generation != generation);
          });
    } else if (s.chunked || s.declared_length) {
      // The shapes are tried in a fixed order: a stall wins over a shaped body, and a shaped body
      // over a drop.
      serve_shaped_body(res, s);
    } else if (s.drop) {
      // Declares 64 bytes more than it sends. The till receives the whole body, waits for the rest
      // and then loses the connection; with an empty body it gets only the headers.
      res.set_content_provider(s.body.size() + 64, s.content_type,
                               [s](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !s.body.empty()) {
                                   sink.write(s.body.data(), s.body.size());
                                   return true;
                                 }
                                 return false;
                               });
    } else {
      res.set_content(s.body, s.content_type);
    }
    return true;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Shared, because the registration hooks given to the staff model and the final dispatcher both
  // refer to it.
  auto routes = std::make_shared<std::map<std::pair<std::string, std::string>, Handler>>();
  // Gives the table the look of httplib's own registration. A second handler for the same method
  // and path replaces the first.
  struct Router {
    std::shared_ptr<std::map<std::pair<std::string, std::string>, Handler>> routes;
    void Get(const std::string& path, Handler h) { (*routes)[{"GET", path}] = std::move(h); }
    void Post(const std::string& path, Handler h) { (*routes)[{"POST", path}] = std::move(h); }
  } router{routes};

  router.Post("/device/pair", [st](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
      json_answer(res, 400, {{"code", "bad_request"}, {"message", "code is required"}});
      return;
    }
    std::lock_guard<std::mutex> l(st->mu);
    auto it = st->pairing_codes.find(body["code"].get<std::string>());
    if (it == st->pairing_codes.end()) {
      json_answer(res, 404, {{"code", "pairing_code_not_found"}, {"message", "Unknown code"}});
      return;
    }
    PairMode mode = it->second;
    // A pairing code works once: it is gone even if the till never reads the answer.
    st->pairing_codes.erase(it);
    // Rotation needs both sides. A till that does not send "rotating": true gets a long-lived
    // token even for a rotating code.
    bool rotating = mode == PairMode::Rotating && body.value("rotating", false);
    std::string id = st->make_device(rotating ? PairMode::Rotating : PairMode::Legacy);
    Device& d = st->devices[id];
    Json answer = {{"deviceId", id}, {"locationId", kLocationId}, {"deviceName", "Касса 1"}};
    if (rotating) {
      answer["accessToken"] = st->grant_access(id);
      answer["refreshToken"] = d.refresh;
      answer["accessExpiresInSec"] = st->access_ttl_sec;
      answer["accessExpiresAt"] = "2030-01-01T00:00:00.000Z";
    } else if (mode == PairMode::LegacyAsAccessToken) {
      // The long-lived token under the name of an access token, with neither a refresh token nor
      // an expiry beside it.
      answer["accessToken"] = d.legacy;
    } else {
      answer["token"] = d.legacy;
    }
    json_answer(res, 200, answer);
  });

  router.Post("/device/token", [st](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string grant = body.is_object() ? body.value("grant", "") : "";
    std::lock_guard<std::mutex> l(st->mu);
    // Comes before any look at the grant, so a revoked device hears the chosen code here, while
    // other routes give it the general 401.
    if (st->revoked_code) {
      json_answer(res, 401, {{"code", *st->revoked_code}, {"message", "Device revoked"}});
      return;
    }
    std::string device;
    if (grant == "refresh") {
      std::string token = body.value("refreshToken", "");
      auto it = st->refresh_index.find(token);
      if (it == st->refresh_index.end()) {
        // A retired token used again: the key is refused.
        json_answer(res, 401, {{"code", "device_unauthorized"}, {"message", "Refresh refused"}});
        return;
      }
      // The device id is copied first, since erasing the entry invalidates the iterator. With the
      // old token gone from the index, each refresh token works once.
      device = it->second;
      st->retired_refresh[token] = device;
      st->refresh_index.erase(it);
    } else if (grant == "legacy") {
      std::string auth = req.get_header_value("Authorization");
      // The legacy token is only looked up, not used up, so it goes on authorising requests after
      // the exchange.
      auto it = auth.rfind("Bearer ", 0) == 0 ? st->legacy_index.find(auth.substr(7))
                                              : st->legacy_index.end();
      if (it == st->legacy_index.end()) {
        unauthorized(res);
        return;
      }
      device = it->second;
    } else {
      json_answer(res, 400, {{"code", "bad_grant"}, {"message", "Unknown grant"}});
      return;
    }
    // Counts successful exchanges of both grants; refused ones have returned before this.
    ++st->refreshes;
    Device& d = st->devices[device];
    d.refresh = new_token();
    st->refresh_index[d.refresh] = device;
    json_answer(res, 200,
                {{"accessToken", st->grant_access(device)},
                 {"refreshToken", d.refresh},
                 {"accessExpiresInSec", st->access_ttl_sec}});
  });

  router.Get("/device/me", [st](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(st->mu);
    auto device = st->authorize(req);
    if (!device) return unauthorized(res);
    json_answer(res, 200,
                {{"device",
                  {{"id", *device},
                   {"name", "Касса 1"},
                   {"type", "till"},
                   {"locationId", kLocationId},
                   {"tillCode", st->heartbeat.till_code()},
                   {"orgId", "org-1"}}}});
  });

  router.Post("/device/heartbeat", [st](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(st->mu);
    auto device = st->authorize(req);
    if (!device) return unauthorized(res);
    // The print model starts the answer, and the template and heartbeat models add their parts to
    // the same object.
    Json answer = st->print.heartbeat_answer();
    st->templates.add_to_heartbeat(answer);
    st->heartbeat.add_to_heartbeat(answer, *device);
    // The menu's revision, unless the test scripted the revisions itself.
    if (!answer.contains("revisions") || !answer["revisions"].is_object())
      answer["revisions"] = Json::object();
    if (!answer["revisions"].contains("menu"))
      answer["revisions"]["menu"] = std::to_string(st->menu->revision());
    json_answer(res, 200, answer);
  });

  router.Post("/device-sync/ops", [st](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t arrival = 0;
    {
      std::lock_guard<std::mutex> l(st->mu);
      if (!st->authorize(req)) return unauthorized(res);
      // The lock covers only the check and the count. Applying the operations below can publish
      // order events, and the publisher takes `mu` itself.
      arrival = ++st->ops_arrivals;
    }
    // Wakes an earlier batch whose late answer is waiting for exactly this arrival.
    st->cv.notify_all();
    // Read as the till writes: 2.0 stays a double and large integers stay exact, so the payload
    // hashes as it was signed.
    auto batch = json::parse(req.body);
    // A body that does not parse reaches the model as a null value.
    auto answer = st->sync.answer_ops(batch ? *batch : Json());
    // A late answer is held until the till sends its next batch, which shows it gave up on this
    // one, or until `late` passes: the answer arrives after the till's limit however slow the
    // machine is.
    if (answer.after == AfterApply::AnswerLate) {
      std::unique_lock<std::mutex> l(st->mu);
      // If this batch was number 3, the wait ends when number 4 is counted.
      st->cv.wait_for(l, answer.late, [&] { return st->stopping || st->ops_arrivals > arrival; });
      if (st->stopping) return;
    }
    if (answer.after == AfterApply::Drop) {
      // The operations have been applied by now. The till gets half of the answer under a length
      // that is 64 bytes too large, so it cannot learn the outcome and has to send the batch
      // again.
      std::string text = answer.body.dump();
      res.status = answer.status;
      res.set_content_provider(text.size() + 64, "application/json",
                               [text](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(text.data(), text.size() / 2);
                                 return false;
                               });
      return;
    }
    json_answer(res, answer.status, answer.body);
  });

  router.Post("/device-sync/numbers", [st](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> l(st->mu);
      if (!st->authorize(req)) return unauthorized(res);
    }
    json_answer(res, 200, st->sync.answer_numbers(Json::parse(req.body, nullptr, false)));
  });

  // The staff model registers its routes through the first hook and reaches the tokens through the
  // other two. Those lock `mu` themselves, so they must not be called with it held.
  StaffModel::add_routes(
      st->staff,
      [routes](const std::string& method, const std::string& path, Handler h) {
        (*routes)[{method, path}] = std::move(h);
      },
      [st](const httplib::Request& req) {
        std::lock_guard<std::mutex> l(st->mu);
        return st->authorize(req);
      },
      [st](const std::string& device) {
        std::lock_guard<std::mutex> l(st->mu);
        st->forget_device(device);
      });

  router.Get("/core/orders/stream", [st](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t start_after = 0;
    std::string first;
    std::uint64_t generation;
    {
      std::lock_guard<std::mutex> l(st->mu);
      if (!st->authorize(req)) return unauthorized(res);
      // Only the presence of a session is checked, not whether it is known.
      if (req.get_header_value("x-staff-session").empty()) {
        json_answer(res, 401, {{"code", "staff_session_invalid"}, {"message", "No session"}});
        return;
      }
      // Ids start at 1, so 0 means that nothing has been published yet.
      std::uint64_t last_id = st->next_event_id - 1;
      start_after = last_id;
      std::string resume = req.get_header_value("last-event-id");
      if (!resume.empty()) {
        char* end = nullptr;
        unsigned long long asked = std::strtoull(resume.c_str(), &end, 10);
        // The whole header must be a number that has been reached. With 9 as the last id, "7"
        // replays 8 and 9 after "resumed", while "12" or "x" starts after 9 with "reset". Without
        // the header only new events are sent.
        if (end && *end == '\0' && asked <= last_id) {
          start_after = asked;
          if (st->resume_answers) first = "event: resumed\ndata: {}\n\n";
        } else if (st->resume_answers) {
          first = "event: reset\ndata: {}\n\n";
        }
      }
      // Read under the same lock as the cursor, so a close that comes right after this also ends
      // the new stream.
      generation = st->stream_generation;
    }
    // httplib calls the provider many times for one stream; these three carry its position,
    // opening text and last write from call to call.
    auto cursor = std::make_shared<std::uint64_t>(start_after);
    auto opening = std::make_shared<std::string>(first);
    auto last_write = std::make_shared<Clock::time_point>(Clock::now());
    res.set_chunked_content_provider(
        "text/event-stream",
        [st, cursor, opening, generation, last_write](size_t, httplib::DataSink& sink) {
          std::string out;
          // The swap leaves the opening text empty, so it is sent on the first call only.
          out.swap(*opening);
          std::chrono::milliseconds keepalive{0};
          {
            std::unique_lock<std::mutex> l(st->mu);
            keepalive = st->stream_keepalive;
            // Looking at the last event is enough, because the ids rise.
            auto pending = [&] {
              return st->stopping || st->stream_generation != generation ||
                     (!st->events.empty() && st->events.back().id > *cursor);
            };
            // Waits only when there is nothing to send, so the opening text leaves at once.
            if (out.empty()) st->cv.wait_for(l, std::chrono::milliseconds(200), pending);
            if (st->stopping || st->stream_generation != generation) return false;
            for (const auto& e : st->events) {
              if (e.id <= *cursor) continue;
              if (e.raw) {
                // A raw piece goes alone, so that the till reads it as a piece of its own.
                if (out.empty()) {
                  out = e.data;
                  *cursor = e.id;
                }
                // Leaves the loop in both cases. If ordinary events were already collected, the
                // cursor has not passed the raw piece and the next call sends it; if it was taken,
                // later events wait their turn.
                break;
              }
              out += sse(e);
              *cursor = e.id;
            }
          }
          auto now = Clock::now();
          // A line that starts with a colon is a comment in an event stream, so it keeps the
          // connection busy without making an event. Any write restarts the interval, and an
          // interval of 0 turns this off.
          if (out.empty() && keepalive.count() > 0 && now - *last_write >= keepalive) {
            out = ": keep-alive\n\n";
          }
          // True with nothing written keeps the stream open, and httplib calls again.
          if (out.empty()) return true;
          *last_write = now;
          return sink.write(out.data(), out.size());
        });
  });

  // The control routes exist only when the options ask for them. Their handlers hold a plain
  // pointer to this object, which the destructor allows for by joining the server threads before
  // it returns.
  if (options_.control) {
    auto body_of = [](const httplib::Request& req) {
      // A body that is missing or is no object counts as an empty one, so every field takes its
      // default.
      Json body = Json::parse(req.body, nullptr, false);
      return body.is_object() ? body : Json::object();
    };
    auto ok = [](httplib::Response& res) { json_answer(res, 200, {{"ok", true}}); };
    router.Post("/__fake/pairing-code",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  std::string mode = b.value("mode", "rotating");
                  // Any mode other than the two legacy names gives a rotating code.
                  self->add_pairing_code(b.value("code", ""), mode == "legacy" ? PairMode::Legacy
                                                              : mode == "legacy-access"
                                                                  ? PairMode::LegacyAsAccessToken
                                                                  : PairMode::Rotating);
                  ok(res);
                });
    router.Post("/__fake/script",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  Scripted s;
                  s.status = b.value("status", 200);
                  s.body = b.value("body", "");
                  s.content_type = b.value("contentType", "application/json");
                  s.delay = std::chrono::milliseconds(b.value("delayMs", 0));
                  s.hold = b.value("hold", false);
                  s.stall = b.value("stall", false);
                  s.drop = b.value("drop", false);
                  s.times = b.value("times", 1);
                  // Runs after the plain body was read, so "bodyBase64" replaces "body" when both
                  // are given.
                  read_body_shape(b, s);
                  if (b.contains("headers") && b["headers"].is_array()) {
                    for (const auto& h : b["headers"]) {
                      // Only pairs of name and value are taken; other entries are skipped.
                      if (h.is_array() && h.size() == 2) s.headers.emplace_back(h[0], h[1]);
                    }
                  }
                  self->script(b.value("method", "GET"), b.value("path", "/"), s);
                  ok(res);
                });
    // Drops the scripted answers still waiting for a method and path.
    router.Post("/__fake/script-clear",
                [st, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  std::lock_guard<std::mutex> l(st->mu);
                  // An answer already being held or stalled works on its own copy and is not
                  // affected.
                  st->scripts.erase({b.value("method", "GET"), b.value("path", "/")});
                  ok(res);
                });
    router.Post("/__fake/order-event",
                [self, body_of](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  // The id goes back to the test, which can then compare it or resume a stream
                  // from it.
                  std::uint64_t id = self->push_order_event(
                      b.value("type", "order"), b.contains("data") ? b["data"].dump() : "{}");
                  json_answer(res, 200, {{"id", std::to_string(id)}});
                });
    router.Post("/__fake/revoke",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  self->revoke_devices(body_of(req).value("code", "device_revoked"));
                  ok(res);
                });
    router.Post("/__fake/restore", [self, ok](const httplib::Request&, httplib::Response& res) {
      self->restore_devices();
      ok(res);
    });
    router.Post("/__fake/expire-access",
                [self, ok](const httplib::Request&, httplib::Response& res) {
                  self->expire_access_tokens();
                  ok(res);
                });
    router.Post("/__fake/release-stalls",
                [self, ok](const httplib::Request&, httplib::Response& res) {
                  self->release_stalls();
                  ok(res);
                });
    router.Post("/__fake/close-streams",
                [self, ok](const httplib::Request&, httplib::Response& res) {
                  self->close_streams();
                  ok(res);
                });
    // The sync model: {"opId" or "kind", "result"}; {"what": "drop" | "late", "times", "lateMs"};
    // {"offsetMs"}; {"day"}; {"text"}; {"on"}.
    router.Post("/__fake/op-outcome",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  Json result = b.value("result", Json::object());
                  if (b.contains("opId"))
                    self->sync().set_outcome_for_op(b.value("opId", ""), result);
                  if (b.contains("kind"))
                    self->sync().set_outcome_for_kind(b.value("kind", ""), result);
                  ok(res);
                });
    router.Post("/__fake/order-after-apply",
                [st, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  Json b = body_of(req);
                  std::lock_guard<std::mutex> l(st->mu);
                  // The path is a prefix, so the default also covers the paths below it.
                  st->order_drop_path = b.value("path", "/core/orders");
                  st->order_drops = b.value("times", std::size_t{1});
                  ok(res);
                });
    router.Post("/__fake/after-apply", [self, body_of, ok](const httplib::Request& req,
                                                           httplib::Response& res) {
      Json b = body_of(req);
      std::string what = b.value("what", "drop");
      // Any word but "late" means a dropped answer.
      self->sync().after_apply(what == "late" ? AfterApply::AnswerLate : AfterApply::Drop,
                               b.value("times", std::size_t{1}),
                               std::chrono::milliseconds(b.value("lateMs", std::int64_t{20000})));
      ok(res);
    });
    router.Post("/__fake/server-time", [self, body_of, ok](const httplib::Request& req,
                                                           httplib::Response& res) {
      self->sync().set_server_time_offset_ms(body_of(req).value("offsetMs", std::int64_t{0}));
      ok(res);
    });
    router.Post("/__fake/business-day",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  self->sync().set_business_day(body_of(req).value("day", "2026-01-01"));
                  ok(res);
                });
    router.Post("/__fake/stream-piece",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  self->push_raw_stream_piece(body_of(req).value("text", ""));
                  ok(res);
                });
    router.Post("/__fake/stream-resume-answers",
                [self, body_of, ok](const httplib::Request& req, httplib::Response& res) {
                  self->set_stream_resume_answers(body_of(req).value("on", true));
                  ok(res);
                });
    router.Get("/__fake/applied", [self](const httplib::Request&, httplib::Response& res) {
      Json list = Json::array();
      for (const auto& a : self->sync().applied()) {
        list.push_back({{"idempotencyKey", a.idempotency_key},
                        {"opId", a.op_id},
                        {"kind", a.kind},
                        {"seq", a.seq},
                        {"receipts", a.receipts},
                        {"verified", a.verified}});
      }
      json_answer(res, 200, list);
    });
    StaffModel::add_control_routes(
        st->staff, [routes](const std::string& method, const std::string& path, Handler h) {
          (*routes)[{method, path}] = std::move(h);
        });
    // Call this on the control port. port_down() joins the serving thread, which ends only after
    // its workers have, so a worker of that port would wait for itself.
    router.Post("/__fake/port-down", [self, ok](const httplib::Request&, httplib::Response& res) {
      self->port_down();
      ok(res);
    });
    router.Post("/__fake/port-up", [self, ok](const httplib::Request&, httplib::Response& res) {
      self->port_up();
      ok(res);
    });
    router.Post("/__fake/clear-log", [self, ok](const httplib::Request&, httplib::Response& res) {
      self->clear_log();
      ok(res);
    });
    router.Get("/__fake/log", [self](const httplib::Request&, httplib::Response& res) {
      Json log = Json::array();
      for (const auto& r : self->requests()) {
        // Control requests are logged like any other and left out only here; requests() still
        // returns them.
        if (r.path.rfind("/__fake/", 0) == 0) continue;
        Json headers = Json::array();
        for (const auto& [n, v] : r.headers) headers.push_back({n, v});
        log.push_back({{"method", r.method},
                       {"target", r.target},
                       {"path", r.path},
                       {"headers", headers},
                       {"body", r.body},
                       {"at", r.at_ms},
                       {"status", r.status}});
      }
      json_answer(res, 200, log);
    });
  }

  // Any other authorised path: 404 in the server's usual form.
  auto not_found = [st](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(st->mu);
    if (!st->authorize(req)) return unauthorized(res);
    json_answer(res, 404, {{"code", "not_found"}, {"message", "Not found"}});
  };
  // Print jobs: paths with a job id in them, and the model's control routes.
  bool control = options_.control;
  auto print_route = [st, control](const httplib::Request& req, httplib::Response& res) {
    // Each handler answers false for a path that is not its own, and the next one is tried.
    // Control routes come first and need no device.
    if (control && handle_print_control(st->print, req, res)) return true;
    if (control && st->templates.handle_control(req, res)) return true;
    if (control && st->orders.handle_control(req, res)) return true;
    if (control && st->shifts->handle_control(req, res)) return true;
    if (control && st->menu->handle_control(req, res)) return true;
    if (control && req.method == "GET" && req.path == "/__fake/order-price-checks") {
      json_answer(res, 200, st->menu->price_checks(st->sync.applied()));
      return true;
    }
    if (control && st->heartbeat.handle_control(req, res)) return true;
    if (control && st->attendance.handle_control(req, res)) return true;
    if (control && st->phones->handle_control(req, res)) return true;
    bool authorized = false;
    {
      // Only the check runs under the lock. The models are called without it, because their
      // callbacks lock `mu` to publish events.
      std::lock_guard<std::mutex> l(st->mu);
      authorized = st->authorize(req).has_value();
    }
    // The models get the result of the check instead of being skipped, since some paths, such as
    // the attendance page, are open to anybody.
    if (st->attendance.handle_route(authorized, req, res)) return true;
    if (st->phones->handle_route(authorized, req, res)) return true;
    if (st->menu->handle_route(authorized, req, res)) return true;
    // An order or shift request applied, then the connection breaks before the answer (a declared
    // body never sent) when the test asked for it: a retry must not apply it twice, and a close,
    // which carries no key to repeat it by, must find out from the server.
    auto lose_answer_when_asked = [&] {
      std::lock_guard<std::mutex> l(st->mu);
      // The method is not looked at, so a read under the prefix uses up one of the drops as well.
      if (st->order_drops > 0 && req.path.rfind(st->order_drop_path, 0) == 0) {
        --st->order_drops;
        // The change is already made in the model; only the answer is replaced, by 64 declared
        // bytes of which none is sent.
        res.body.clear();
        res.set_content_provider(64, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
      }
      return true;
    };
    if (st->orders.handle_route(authorized, req, res)) return lose_answer_when_asked();
    if (st->shifts->handle_route(authorized, req, res)) return lose_answer_when_asked();
    if (st->templates.handle_route(authorized, req, res)) return true;
    return handle_print_route(st->print, authorized, req, res);
  };
  auto answer = [scripted_answer, print_route, routes, not_found](
                    const httplib::Request& req, httplib::Response& res, std::uint64_t& seq) {
    // A script comes before any route and before the check of the device, so it can stand in for
    // any path and needs no token.
    if (scripted_answer(req, res, seq)) return;
    if (print_route(req, res)) return;
    // HEAD is served by the GET handler of the same path in this table.
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto it = routes->find({method, req.target.substr(0, req.target.find('?'))});
    if (it != routes->end()) return it->second(req, res);
    not_found(req, res);
  };
  // The logged request keeps the status it was answered with.
  auto dispatch = [st, answer](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t seq = 0;
    // Runs without the lock, since the handler takes it itself and may wait for long. For stalls
    // and streams the status is stored once the handler returns, before the body has gone out.
    answer(req, res, seq);
    std::lock_guard<std::mutex> l(st->mu);
    // Searched from the end, where a recent request is found soonest. If the log was cleared in
    // the meantime nothing matches and the status is dropped.
    for (auto it = st->log.rbegin(); it != st->log.rend(); ++it) {
      if (it->seq == seq) {
        it->status = res.status;
        break;
      }
    }
  };
  // One pattern takes every path, so the routing is done by the chain above and not by httplib.
  srv.Get(".*", dispatch);
  srv.Post(".*", dispatch);
  srv.Put(".*", dispatch);
  srv.Patch(".*", dispatch);
  srv.Delete(".*", dispatch);
  srv.Options(".*", dispatch);

  int port = options_.port;
  // Port 0 lets the system choose a free one. A fixed port that is taken ends in the exception
  // below.
  if (port == 0) {
    port = srv.bind_to_any_port("127.0.0.1");
  } else if (!srv.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) throw std::runtime_error("fake cloud: cannot listen on 127.0.0.1");
  port_ = port;
  // The address is known only after binding, and it is set before listening starts, so no answer
  // carries an empty one.
  st->attendance.set_origin(base_url());
  st->phones->set_origin(base_url());
  // The thread holds the state itself. The loop after it waits until the server reports that it is
  // running, because port_down() does nothing to a server that is not.
  thread_ = std::thread([st] { st->server->listen_after_bind(); });
  while (!st->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  if (options_.control) {
    st->control_server =
        std::make_unique<httplib::SSLServer>(st->ca->server_cert(), st->ca->server_key());
    // The same dispatcher and certificate as on the serving port, so GET and POST routes of either
    // kind answer on both.
    st->control_server->Get(".*", dispatch);
    st->control_server->Post(".*", dispatch);
    control_port_ = st->control_server->bind_to_any_port("127.0.0.1");
    if (control_port_ <= 0) throw std::runtime_error("fake cloud: no control port");
    st->control_thread = std::thread([st] { st->control_server->listen_after_bind(); });
    while (!st->control_server->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Does nothing when the port is already down. The join waits for the handlers still running, so an
// answer on hold delays it until it is released.
void FakeCloud::port_down() {
  std::lock_guard<std::mutex> l(port_mu_);
  if (!state_->server->is_running()) return;
  state_->server->stop();
  if (thread_.joinable()) thread_.join();
}

// Binds the same server object again, so its handlers and the address stay as they were. Does
// nothing when the port is up, and throws if another process has taken the port in between.
void FakeCloud::port_up() {
  std::lock_guard<std::mutex> l(port_mu_);
  if (state_->server->is_running()) return;
  if (!state_->server->bind_to_port("127.0.0.1", port_)) {
    throw std::runtime_error("fake cloud: the serving port is taken");
  }
  auto st = state_;
  thread_ = std::thread([st] { st->server->listen_after_bind(); });
  while (!st->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The grants must be valid JSON; parsing throws otherwise, before the member is stored.
void FakeCloud::add_staff(const std::string& membership_id, const std::string& name,
                          const std::string& pin, const std::string& grants_json,
                          const std::string& photo_url) {
  StaffMember m;
  m.membership_id = membership_id;
  m.name = name;
  m.pin = pin;
  m.grants = Json::parse(grants_json);
  m.photo_url = photo_url;
  state_->staff->put(std::move(m));
}

std::string FakeCloud::issued_json() const { return state_->staff->issued().dump(); }

// Adding a code again sets its mode anew and makes a used code valid once more.
void FakeCloud::add_pairing_code(const std::string& code, PairMode mode) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->pairing_codes[code] = mode;
}

// Answers the token and not the device id. A legacy token can be used as the bearer at once; a
// refresh token must first be exchanged at /device/token.
std::string FakeCloud::add_device(PairMode mode) {
  std::lock_guard<std::mutex> l(state_->mu);
  std::string id = state_->make_device(mode == PairMode::Rotating ? mode : PairMode::Legacy);
  const Device& d = state_->devices[id];
  return mode == PairMode::Rotating ? d.refresh : d.legacy;
}

// Applies to tokens granted from now on; those already given out keep their expiry.
void FakeCloud::set_access_ttl_sec(std::int64_t seconds) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->access_ttl_sec = seconds;
}

// A token counts only while the time is before its expiry, so setting it to now refuses it at
// once. Refresh and legacy tokens are untouched, and the till can fetch a new access token.
void FakeCloud::expire_access_tokens() {
  std::lock_guard<std::mutex> l(state_->mu);
  for (auto& [token, grant] : state_->access) grant.expires = Clock::now();
}

void FakeCloud::revoke_devices(const std::string& code) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->revoked_code = code;
}

void FakeCloud::restore_devices() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->revoked_code.reset();
}

std::size_t FakeCloud::refresh_count() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->refreshes;
}

// Queued behind the answers already waiting for the same method and path. The path must come
// without a query, as the lookup cuts it off.
void FakeCloud::script(const std::string& method, const std::string& path, Scripted answer) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->scripts[{method, path}].push_back(std::move(answer));
}

PrintModel& FakeCloud::print() { return state_->print; }
OrderModel& FakeCloud::orders() { return state_->orders; }
ShiftModel& FakeCloud::shifts() { return *state_->shifts; }
MenuModel& FakeCloud::menu() { return *state_->menu; }
AttendanceModel& FakeCloud::attendance() { return state_->attendance; }
PhoneModel& FakeCloud::phones() { return *state_->phones; }

// Ends every hold and stall that is waiting now; one that begins later waits for the next call.
void FakeCloud::release_stalls() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    ++state_->stall_generation;
  }
  state_->cv.notify_all();
}

// The data is sent as given and must be one line of text. Returns the event's id.
std::uint64_t FakeCloud::push_order_event(const std::string& type, const std::string& data_json) {
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    id = state_->next_event_id++;
    state_->events.push_back({id, type, data_json});
  }
  state_->cv.notify_all();
  return id;
}

// The piece takes an id although none is written to the stream, so that the cursors can move past
// it.
void FakeCloud::push_raw_stream_piece(const std::string& text) {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    std::uint64_t id = state_->next_event_id++;
    state_->events.push_back({id, "", text, true});
  }
  state_->cv.notify_all();
}

// Affects streams opened after this call, since the opening text is chosen on connecting. When
// off, a resumed stream still replays the events it missed, without saying so.
void FakeCloud::set_stream_resume_answers(bool on) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->resume_answers = on;
}

// Streams read the interval on every turn, so open ones follow the change too.
void FakeCloud::set_stream_keepalive(std::chrono::milliseconds every) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->stream_keepalive = every;
}

SyncModel& FakeCloud::sync() { return state_->sync; }

void FakeCloud::close_streams() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    ++state_->stream_generation;
  }
  state_->cv.notify_all();
}

// Returns a copy, so a test can walk through it while requests go on arriving.
std::vector<LoggedRequest> FakeCloud::requests() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->log;
}

// Compares the path without its query, so requests that differ only in parameters count together.
std::size_t FakeCloud::count(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> l(state_->mu);
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(),
                    [&](const LoggedRequest& r) { return r.method == method && r.path == path; }));
}

void FakeCloud::clear_log() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->log.clear();
}

}  // namespace till::fake_cloud
