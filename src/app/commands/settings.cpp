// Settings and log rows: config_get and config_set run on the blocking pool under the settings lock
// of AppState; the log and file rows are short bodies on the window's thread.
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/blocking.h"
#include "app/bridge_sources.h"
#include "app/commands/areas.h"
#include "app/commands/printing_state.h"
#include "app/commands/states.h"
#include "app/shell_host.h"
#include "applog/applog.h"
#include "print_loop/print_loop.h"
#include "settings/app_config.h"
#include "settings/config_file.h"
#include "settings/saved_files.h"
#include "settings/texts.h"

namespace till::app {

namespace {

// What config_set changes at once beyond the file: the window's full screen, the local store's
// message language, the print loop's wake-ups (when it runs) and the photo refresh.
ConfigEffects config_effects(const AppHandle& app) {
  ConfigEffects effects;
  effects.set_fullscreen = [&app](bool on) {
    if (ShellHost* shell = app.shell()) {
      if (auto s = shell->set_fullscreen(on); !s) log_warn("full screen", s.error());
    }
  };
  if (auto store = till_store(app)) {
    effects.set_kazakh_flag = [store](bool kazakh) { store::set_kazakh_flag(*store, kazakh); };
  }
  if (auto printing = app_printing(app)) {
    effects.wake_print_loop = [printing] { print_loop::print_loop_wake(*printing); };
  }
  if (auto sources = bridge_sources(app); sources->refresh_photos) {
    effects.refresh_photos = sources->refresh_photos;
  }
  return effects;
}

void config_get_body(Invocation& inv) {
  auto state = inv.app.state<AppState>();
  answer_from_unit(inv, NotCompleted::fixed(std::string(settings_texts::kConfigGetLost)),
                   [state]() -> Answer {
                     auto got = config_get(state->settings_lock);
                     if (!got) return answer_failure(got.error());
                     return Answer{true, std::move(got).value()};
                   });
}

void config_set_body(Invocation& inv) {
  auto state = inv.app.state<AppState>();
  AppConfig config = inv.in.take<AppConfig>("config");
  ConfigEffects effects = config_effects(inv.app);
  answer_from_unit(inv, NotCompleted::fixed(std::string(settings_texts::kConfigSetLost)),
                   [state, config = std::move(config), effects = std::move(effects)]() -> Answer {
                     auto done = config_set(state->settings_lock, config, effects);
                     if (!done) return answer_failure(done.error());
                     return answer_null();
                   });
}

// A window body's outcome: the text value (a saved file's path) or its failure.
void answer_text(const Reply& reply, const Result<std::string>& r) {
  if (!r) {
    reply.fail(r.error());
    return;
  }
  reply.ok(json::OrderedJson(r.value()));
}

}  // namespace

void wire_settings_commands(CommandTable& table) {
  table.record_type<AppConfig>("AppConfig",
                               [](const json::Json& v) { return app_config_from_json(v); });
  table.choice_type("Place", {"journal", "exports"});

  table.wire("config_get", config_get_body);
  table.wire("config_set", config_set_body);
  table.wire("log_write", [](Invocation& inv) {
    log_write(inv.in.get<std::string>("level"), inv.in.get<std::string>("source"),
              inv.in.get<std::string>("message"));
    inv.reply.ok_null();
  });
  table.wire("log_save",
             [](Invocation& inv) { answer_text(inv.reply, log_save(inv.app.clock())); });
  table.wire("file_save", [](Invocation& inv) {
    answer_text(inv.reply, file_save(inv.in.get<std::string>("what"),
                                     inv.in.get<std::string>("content"), inv.app.clock()));
  });
  table.wire("folder_open", [](Invocation& inv) {
    Place place = inv.in.get<std::string>("place") == "journal" ? Place::Journal : Place::Exports;
    if (auto s = folder_open(place); !s) {
      inv.reply.fail(s.error());
      return;
    }
    inv.reply.ok_null();
  });
}

}  // namespace till::app
