#include "shell/run_app.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

#include "app/app_handle.h"
#include "app/bridge_commands.h"
#include "app/command_table.h"
#include "app/commands/photos.h"
#include "app/commands/printing_state.h"
#include "app/commands/states.h"
#include "app/commands/wire_all.h"
#include "app/dispatcher.h"
#include "applog/applog.h"
#include "applog/private_folder.h"
#include "core/memory_trim.h"
#include "core/thread_pool.h"
#include "net/streams.h"
#include "offline_pass/credential_keyring.h"
#include "platform/credentials/credential_store.h"
#include "settings/app_config.h"
#include "settings/config_file.h"
#include "settings/folders.h"
#include "settings/legacy_move.h"
#include "shell/app_config.h"
#include "shell/app_icon.h"
#include "shell/engine_env.h"
#include "shell/page_assets.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shell/texts.h"

namespace till::shell {

namespace {

constexpr std::size_t kContextStack = 8388608;

struct ContextJob {
  BuildKind build = BuildKind::release;
  std::unique_ptr<AppContext> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto built = build_app_context(page_asset_description(), app_icon_png(), job->build);
    if (built)
      job->context = std::move(built).value();
    else
      job->error = built.error();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// Everything that lives for the whole run. Released only when the process ends, so background
// tasks never outlive what they use.
struct Runtime {
  // Freed memory goes back to the system every few seconds (see MemoryTrimmer).
  MemoryTrimmer trimmer;
  ThreadPool tasks{4, "task"};
  ThreadPool blocking{8, "blocking"};
  app::AppHandle app{tasks, blocking};
  app::CommandTable table;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::unique_ptr<Shell> shell;
};

}  // namespace

int run_app(int argc, char** argv, BuildKind build) {
  // 1. The start stamp.
  app::set_process_start(app::StartStamp::now(system_clock()));

  // The web engine's environment (the web process inherits it) and the allocator's areas, before
  // any thread starts.
  apply_web_engine_environment();
  limit_allocator_areas();

  // 2. The application context on its own thread with an 8 MiB stack.
  ContextJob job;
  job.build = build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    pthread_attr_destroy(&attr);
    fmt::print(stderr, "{}\n", texts::kContextThreadFailed);
    return 101;
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!job.context) {
    fmt::print(stderr, "{}: {}\n", texts::kContextBuildFailed, job.error);
    return 101;
  }
  AppContext& context = *job.context.release();  // lives to the end of the process

  // 3. The data of the former identifier, before the log exists.
  auto notes = move_legacy_data_folders(context.identifier);

  // 4. The log in the application-data folder (no log for the run when it does not resolve).
  auto data = ensure_data_folder();
  if (data) init_applog(*data);

  // 5-6. The first lines.
  write_log(LogLevel::Info, "start", fmt::format("{} {}", context.product_name, context.version));
  write_migration_notes(notes);
  // A data folder an older program left open to other users is made private (the database
  // holds the sealed offline passes), with a log line.
  if (data) keep_folder_private_at_start(*data);

  // 7. Fatal errors are logged before they end the process.
  install_log_panic();

  // 8. The shell: single instance (GApplication), start at login (an XDG autostart entry with
  //    "--autostart", which nothing reads), the managed states, the "photo" scheme, the setup
  //    step, the window hooks and the command dispatcher.
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    // scripts/demo names its own server on this machine, so that the sample cafe's photos
    // download; every other address keeps the rule that refuses loopback peers.
    if (arg.starts_with("--demo-server=")) options.demo_server = arg.substr(14);
  }
  // Under WebDriver control a test may start the page at another path of the app origin (a
  // missing one gives a page that never asks to be shown).
  if (options.automation) {
    if (const char* start = std::getenv("TILL_AUTOMATION_START_PATH"); start && *start == '/')
      options.start_path = start;
    // A test may shorten the minute between the reloads while the message is up. The minute
    // within which ends are counted stays: on a busy machine three reloads can take longer
    // than a shortened period, and the fourth end would then be reloaded instead.
    // A test that checks the page asks to be shown may wait longer for it than the safety net's
    // 5 s: on a busy machine the page's first paint can come later.
    if (const char* ms = std::getenv("TILL_AUTOMATION_LATE_SHOW_MS")) {
      char* end = nullptr;
      long v = std::strtol(ms, &end, 10);
      if (end != ms && *end == '\0' && v > 0 && v <= 600000) options.late_show_ms = static_cast<int>(v);
    }
    if (const char* ms = std::getenv("TILL_AUTOMATION_WEB_RETRY_MS")) {
      char* end = nullptr;
      long v = std::strtol(ms, &end, 10);
      if (end != ms && *end == '\0' && v > 0)
        options.web_process.retry_every = std::chrono::milliseconds(v);
    }
  }
  auto* rt = new Runtime;
  app::manage_bridge_states(rt->app);
  // AttendanceStore, PassKeys and the pass pepper over the Secret Service keyring.
  app::manage_pass_states(rt->app, std::make_shared<pass_keyring::CredentialKeyring>(
                                       std::make_shared<credentials::CredentialStore>(
                                           credentials::make_secret_service_backend())));
  // The stub printer's receipts and listener.
  app::manage_print_states(rt->app);
  // The page's open request streams.
  app::manage_net_states(rt->app);
  // The bridge's sources are registered by the setup step, once the local store opened or not.
  app::wire_all_commands(rt->table);
  app::DispatcherOptions dispatcher_options;
  if (context.build == BuildKind::development)
    dispatcher_options.also_allowed_page = std::string(kDevelopmentUrl);
  rt->dispatcher =
      std::make_unique<app::Dispatcher>(rt->app, rt->table, std::move(dispatcher_options));
  rt->shell = std::make_unique<Shell>(context, options);
  Shell& shell = *rt->shell;
  shell.set_app_state(rt->app.state<app::AppState>());
  shell.set_dispatcher(rt->dispatcher.get());
  rt->app.set_shell(&shell);
  shell.set_setup([rt](Shell& s) { return setup_app(s, rt->app); });
  shell.set_on_page_gone([rt] {
    if (auto streams = rt->app.states().get<net::Streams>()) net::net_stream_close_all(*streams);
    // Render requests wait for the next page to listen instead of timing out unheard.
    if (auto printing = rt->app.states().get<app::PrintingState>(); printing && printing->printing)
      print_loop::set_render_listener(*printing->printing, false);
  });
  // The "photo" scheme answers from the photo cache that setup builds (404 without one).
  shell.set_photo_handler([rt](std::string uri, std::function<void(PhotoAnswer)> respond) {
    app::answer_photo_request(
        rt->app, std::move(uri), [respond = std::move(respond)](photos::PhotoResponse r) {
          respond(PhotoAnswer{r.status, std::move(r.headers), std::move(r.body)});
        });
  });

  // 9. Run. GApplication parses no options of ours: hand it the program name alone.
  char* gapp_argv[] = {argv[0], nullptr};
  int code = shell.run(1, gapp_argv);
  // Quitting ends the photo downloads in progress.
  if (auto photos = app::photo_cache(rt->app)) photos->stop();
  std::fflush(nullptr);
  // Background threads may still be inside their loops: end the process without unwinding them.
  std::_Exit(code);
}

}  // namespace till::shell
