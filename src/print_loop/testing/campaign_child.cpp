// The till side of the exactly-once campaign: the print loop over a real till.sqlite, the fake
// cloud over TLS (a long-lived device key) and one network printer, with millisecond timings. It
// runs until it is killed.
//   print_loop_campaign_child DB SERVER CA_FILE TOKEN PRINTER_PORT
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "localdb/shared_db.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "print_loop/print_loop.h"

using namespace till;
using namespace std::chrono_literals;

// Builds a whole till from five arguments and lets it print until the process ends. The database
// is opened first, then the device key is put in a memory backend and the network state built over
// it, and last the printer, pools and timings go to build_printing_state. Exit codes 2, 3 and 4
// stand for a wrong argument count, the database and the network state. Main never returns after
// the start, so the pools on its stack outlive the loops that hold pointers to them.
int main(int argc, char** argv) {
  if (argc != 6) return 2;
  auto db = localdb::open_local_db(argv[1]);
  if (!db) return 3;
  const std::string server = argv[2];
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  auto record =
      net::serialize_device_key_record({net::KeyKind::Legacy, SecretString(argv[4]), server});
  // The key lives only in this process, so each start needs the token again, while the queue rows
  // stay in the database file.
  backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  net::NetOptions options;
  options.http.extra_ca_file = argv[3];
  auto net = net::new_net_state(
      std::make_shared<credentials::DeviceKeyStore>(
          std::make_shared<credentials::CredentialStore>(backend)),
      [server] { return std::optional<std::string>(server); }, "campaign",
      [](const std::string&) {}, options);
  if (!net) return 4;

  PrinterConfig printer;
  printer.id = "kitchen";
  printer.name = "Кухня";
  printer.host = "127.0.0.1";
  // atoi gives 0 for text that is no number, and the cast keeps the low 16 bits, so 65536 becomes
  // 0 too.
  printer.port = static_cast<std::uint16_t>(std::atoi(argv[5]));
  // A ticket prints only from a variant of exactly this width.
  printer.width = 48;

  ThreadPool tasks(4, "tasks");
  ThreadPool blocking(2, "blocking");
  print_loop::PrintLoopConfig config;
  config.heartbeat_interval = 200ms;
  config.claim_idle_wait = 50ms;
  config.claim_backoff_max = 400ms;
  config.printer_watch_interval = 60000ms;
  // A server job with 299 ms of lease left is handed back before printing; one with 300 ms still
  // goes to the printer.
  config.lease_margin = 300ms;
  config.render_timeout = 200ms;
  config.claim_blocked_wait = 200ms;
  config.report_interval = 300ms;
  print_loop::PrintEnv env;
  env.tasks = &tasks;
  env.blocking = &blocking;
  OutputTimings out;
  out.connect = 500ms;
  out.write = 1000ms;
  out.printer_side = 500ms;
  env.io = print_loop::PrinterIo::real(out);
  env.pauses.busy_pause = 20ms;
  env.pauses.same_key_retry = 20ms;
  // With a look every 20 ms this allows about 100 tries while another row of the same key prints;
  // then a local job prints as a reprint and a server job without a lease is given back.
  env.pauses.same_key_give_up = 2000ms;
  env.pauses.worker_retry_base = 50ms;
  env.pauses.report_backoff_start = 50ms;
  env.log = [](LogLevel, std::string_view, std::string_view) {};
  auto p = print_loop::build_printing_state(
      std::move(net).value(), std::move(db).value(),
      [printer] {
        print_loop::PrintContext ctx;
        ctx.printers = {printer};
        return ctx;
      },
      [](const print_loop::PrintEvent&) {}, "campaign", config, std::move(env));
  print_loop::start_print_loop_tasks(*p);
  for (;;) std::this_thread::sleep_for(1h);
}
