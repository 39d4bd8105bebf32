#include "shell/run_app.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "applog/applog.h"
#include "shell/app_config.h"
#include "shell/local_dispatcher.h"
#include "shell/page_assets.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "shell/start_stamp.h"
#include "shell/texts.h"

namespace till::shell {

namespace {

constexpr std::size_t kContextStack = 8388608;

struct ContextJob {
  std::unique_ptr<AppContext> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto built = build_app_context(page_asset_description());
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

std::terminate_handler g_previous_terminate = nullptr;

// Logs a fatal error with source "panic", then hands it to the hook it replaced.
void log_panic() {
  std::string what = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  write_log(LogLevel::Error, "panic", what);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

int run_app(int argc, char** argv) {
  // 1. The start stamp.
  set_start_stamp();

  // 2. The application context on its own thread with an 8 MiB stack.
  ContextJob job;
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
  AppContext& context = *job.context;

  // 3. SEAM(move_legacy_data_folders): the notes are logged after the start line.

  // 4. The log in the application-data folder.
  if (auto folder = resolve_data_folder(context.identifier)) init_applog(*folder);

  // 5-6. The first lines.
  write_log(LogLevel::Info, "start", fmt::format("{} {}", context.product_name, context.version));

  // 7. Fatal errors are logged before they end the process.
  g_previous_terminate = std::set_terminate(log_panic);

  // 8. The shell: single instance (GApplication), start at login (XDG autostart entry with
  //    "--autostart", read by nobody), the "photo" scheme, the setup step, the window hooks and
  //    the commands.
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--automation") options.automation = true;
    // "--autostart" and anything else: a start at login behaves like any other start.
  }
  // Under WebDriver control a test may start the page at another path of the app origin (a
  // missing one gives a page that never asks to be shown).
  if (options.automation) {
    if (const char* start = std::getenv("TILL_AUTOMATION_START_PATH"); start && *start == '/')
      options.start_path = start;
  }
  // The shell outlives every background task: it is released only when the process ends.
  static Shell* shell = new Shell(context, options);
  static LocalDispatcher* dispatcher = new LocalDispatcher(*shell);
  shell->set_command_sink(dispatcher);
  shell->set_setup(setup_app);

  // 9. Run. GApplication parses no options of ours: hand it the program name alone.
  char* gapp_argv[] = {argv[0], nullptr};
  int code = shell->run(1, gapp_argv);
  (void)job.context.release();  // the context lives to the end of the process
  return code;
}

}  // namespace till::shell
