#include "shell/shell.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/start_stages.h"
#include "applog/applog.h"
#include "applog/private_folder.h"
#include "shell/autostart.h"
#include "shell/background_rate.h"
#include "shell/font_stacks.h"
#include "shell/service_commands.h"
#include "shell/status_notifier.h"
#include "shell/texts.h"
#include "shell/transport_script.h"
#include "shell/tray_icon.h"

namespace till::shell {

std::string Shell::event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__till&&window.__till.__event({},{});", js_string(event),
                     js_string(payload_json));
}

namespace {

// The program's icon as a picture GTK can show (the caller owns it); nullptr when the context has
// none or its bytes do not decode.
GdkPixbuf* icon_pixbuf(const AppContext& context) {
  if (!context.default_window_icon) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  std::string_view png = *context.default_window_icon;
  GdkPixbuf* picture = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    picture = gdk_pixbuf_loader_get_pixbuf(loader);
    if (picture != nullptr) g_object_ref(picture);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return picture;
}

// The raw body read for a command: one byte more than the largest photo (5 242 880 bytes).
constexpr std::size_t kRawBodyLimit = 5242881;

std::string answer_text(const CommandAnswer& a) {
  return a.ok ? "{\"ok\":true,\"value\":" + a.json + "}"
              : "{\"ok\":false,\"error\":" + a.json + "}";
}

CommandAnswer failure_text(std::string_view text) {
  return CommandAnswer{false, nlohmann::json(std::string(text)).dump(), false};
}

void finish_plain(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                  std::string body, const std::string* csp) {
  gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, status == 404 ? "Not Found" : nullptr);
  std::string type(content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A "photo" scheme answer with exactly its own headers (no "no-store": photos are cached).
void finish_photo(WebKitURISchemeRequest* request, const PhotoAnswer& a) {
  gsize size = a.body.size();
  GBytes* bytes = g_bytes_new(a.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, a.status,
                                        a.status == 404 ? "Not Found" : nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string read_all(GInputStream* stream, std::size_t limit, bool& too_large) {
  std::string out;
  too_large = false;
  if (stream == nullptr) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      out.resize(limit + 1);
      too_large = true;
      break;
    }
  }
  return out;
}

// Whether fontconfig lists a font of the family (under any of the font's family names).
bool fontconfig_lists(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// The page's style sheet as packed: the first CSS asset that declares the font stacks.
std::string page_style_sheet(const AssetProvider& assets) {
  for (const AssetEntry& entry : assets.enumerate()) {
    if (!entry.path.ends_with(".css")) continue;
    if (auto css = assets.get(entry.path); css && !family_stacks(*css).empty()) return *css;
  }
  return {};
}

}  // namespace

struct Shell::Impl {
  Shell& shell;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;    // the window's child: the view, and a cover while it starts
  GtkWidget* offscreen = nullptr;  // holds the view until the window is first shown
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // The tray: the StatusNotifier item where a desktop's panel shows it, else the older
  // system-tray icon (X11 only); both with the one menu. The older icon is made only once the
  // window has painted its first frame and no host shows the item: making it takes the window's
  // thread a while (it talks to the X server) and most desktops never need it.
  std::unique_ptr<StatusNotifierItem> tray_item;
  GtkStatusIcon* status_icon = nullptr;
  GtkWidget* tray_menu = nullptr;
  bool window_painted = false;
  gulong first_draw = 0;  // the window's draw handler until its first frame
  // The activation token a tray host gave for the user's click (Wayland): the next showing of
  // the window hands it to the compositor, which then lets the window take the focus.
  std::string activation_token;
  bool started = false;
  std::atomic<bool> minimized{false};
  std::atomic<bool> fullscreen{false};
  std::atomic<int> next_channel_index_seed{0};
  std::unique_ptr<Autostart> autostart;
  // The page's entry address, loaded at start and again after the web process ended.
  std::string start_uri;
  // The entry document and the files it names, decompressed while the web engine starts.
  std::unique_ptr<WarmAssets> warm_assets;
  WebProcessGuard web_guard;
  GtkWidget* page_down = nullptr;  // the native message shown in the dead page's place
  guint retry_source = 0;
  bool reloading = false;  // a load after the web process ended is under way
  // The web process ended and no page has been committed since: events have nobody to reach.
  bool page_ended = false;
  // The images and menus the page made through the shell's services; a new document starts empty.
  PageResources page_resources;

  explicit Impl(Shell& s) : shell(s), web_guard(s.options_.web_process) {}

  // ---- URI schemes ----
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_app(request);
  }

  void serve_app(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (uri.rfind("app://localhost/", 0) != 0) {
      finish_plain(request, 404, "text/plain", "Not found", nullptr);
      return;
    }
    if (path.rfind(kRawCommandPrefix, 0) == 0) {
      serve_raw_command(request, method, path);
      return;
    }
    if (method != nullptr && std::string_view(method) != "GET" &&
        std::string_view(method) != "HEAD") {
      finish_plain(request, 405, "text/plain", "Method not allowed", nullptr);
      return;
    }
    std::optional<std::string> body;
    if (warm_assets) body = warm_assets->take(path);
    if (!body && shell.context_.assets) body = shell.context_.assets->get(path);
    if (!body) {
      finish_plain(request, 404, "text/plain", "Not found", nullptr);
      return;
    }
    std::string_view type = content_type_for(path);
    if (type.rfind("text/html", 0) == 0) {
      std::string csp = shell.context_.csp_for_document(path);
      finish_plain(request, 200, type, std::move(*body), &csp);
    } else {
      finish_plain(request, 200, type, std::move(*body), nullptr);
    }
  }

  // Raw-body commands: POST app://localhost/__ipc/<command>, only from the app page.
  void serve_raw_command(WebKitURISchemeRequest* request, const char* method,
                         const std::string& path) {
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
    std::string name = path.substr(kRawCommandPrefix.size());
    gchar* unescaped = g_uri_unescape_string(name.c_str(), nullptr);
    if (unescaped) name = unescaped;
    g_free(unescaped);
    auto respond = [request](const CommandAnswer& a) {
      finish_plain(request, 200, "application/json", answer_text(a), nullptr);
    };
    if (from != view || page == nullptr || !shell.context_.accepts_page(page) ||
        method == nullptr || std::string_view(method) != "POST") {
      respond(failure_text("Command " + name + " not allowed by ACL"));
      return;
    }
    CommandCall call;
    call.name = name;
    call.args_json = "{}";
    call.origin = page;
    call.main_frame = true;
    call.raw = true;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* key = soup_message_headers_get_one(h, "x-photo-key")) call.photo_key = key;
    }
    // Reading stops one byte past the largest photo: the command answers that it is too large.
    bool too_large = false;  // the body then holds kRawBodyLimit bytes
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    call.raw_body = read_all(body, kRawBodyLimit - 1, too_large);
    if (body) g_object_unref(body);
    g_object_ref(request);
    dispatch(std::move(call), [this, request](CommandAnswer a) {
      shell.post([request, a = std::move(a)] {
        finish_plain(request, 200, "application/json", answer_text(a), nullptr);
        g_object_unref(request);
      });
    });
  }

  static void on_photo_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->shell.commands_held_) {
      g_object_ref(request);
      self->shell.held_.push_back([request, data] {
        on_photo_request(request, data);
        g_object_unref(request);
      });
      return;
    }
    if (!self->shell.photo_handler_) {
      finish_photo(request, PhotoAnswer{404, {{"Access-Control-Allow-Origin", "*"}}, ""});
      return;
    }
    g_object_ref(request);
    self->shell.photo_handler_(webkit_uri_scheme_request_get_uri(request),
                               [self, request](PhotoAnswer a) {
                                 self->shell.post([request, a = std::move(a)] {
                                   finish_photo(request, a);
                                   g_object_unref(request);
                                 });
                               });
  }

  // ---- commands ----
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<Impl*>(data)->handle_message(value, reply);
    return TRUE;
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    auto answer = [this, js, reply](CommandAnswer a) {
      shell.post([js, reply, a = std::move(a)] {
        if (!a.no_answer) {
          std::string text = answer_text(a);
          JSCValue* v = jsc_value_new_string(js, text.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };

    std::string text;
    if (jsc_value_is_string(value)) {
      gchar* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    // The relay's envelope: {uri, top, cmd, args (JSON text)}. The relay runs in an isolated world
    // of the top frame only, so uri and top are the calling document's own.
    auto envelope = nlohmann::json::parse(text, nullptr, false);
    if (!envelope.is_object() || !envelope["cmd"].is_string() || !envelope["args"].is_string() ||
        !envelope["uri"].is_string()) {
      answer(failure_text("invalid args: the command message is not a command envelope"));
      return;
    }
    CommandCall call;
    call.name = envelope["cmd"].get<std::string>();
    call.origin = envelope["uri"].get<std::string>();
    const char* view_uri = webkit_web_view_get_uri(view);
    call.main_frame = envelope["top"].is_boolean() && envelope["top"].get<bool>() &&
                      view_uri != nullptr && shell.context_.accepts_page(view_uri);
    call.args_json = envelope["args"].get<std::string>();
    if (!call.main_frame || !shell.context_.accepts_page(call.origin))
      log_warn("bridge", fmt::format("a command from outside the page: {}", call.name));
    dispatch(std::move(call), std::move(answer));
  }

  void dispatch(CommandCall call, CommandReply reply) {
    bool trusted = call.main_frame && shell.context_.accepts_page(call.origin);
    if (call.name.rfind("plugin:", 0) == 0 ||
        (shell.options_.automation && call.name.rfind("automation_", 0) == 0)) {
      if (!trusted) {
        reply(failure_text("Command " + call.name + " not allowed by ACL"));
      } else if (call.name.rfind("plugin:", 0) == 0) {
        plugin_command(call, reply);
      } else {
        automation_command(call, reply);
      }
      return;
    }
    if (shell.commands_held_) {
      shell.held_.push_back([this, call = std::move(call), reply = std::move(reply)]() mutable {
        dispatch(std::move(call), std::move(reply));
      });
      return;
    }
    if (shell.dispatcher_ == nullptr) {
      reply(failure_text("Command " + call.name + " not found"));
      return;
    }
    app::Call c;
    c.command = std::move(call.name);
    c.bytes_payload = call.raw;
    c.args_json = std::move(call.args_json);
    c.body = std::move(call.raw_body);
    if (call.raw && call.photo_key)
      c.headers.emplace_back("x-photo-key", std::move(*call.photo_key));
    c.origin = std::move(call.origin);
    c.main_frame = call.main_frame;
    shell.dispatcher_->dispatch(std::move(c), [reply = std::move(reply)](app::Answer a) {
      reply(CommandAnswer{a.ok, a.json.empty() ? "null" : std::move(a.json), false});
    });
  }

  void plugin_command(const CommandCall& call, const CommandReply& reply) {
    const char* page = webkit_web_view_get_uri(view);
    if (auto refusal = shell.context_.authority.check(call.name, "main", page ? page : "")) {
      reply(failure_text(*refusal));
      return;
    }
    auto args =
        nlohmann::json::parse(call.args_json.empty() ? "{}" : call.args_json, nullptr, false);
    if (args.is_discarded()) {
      reply(failure_text("invalid args: the arguments are not JSON"));
      return;
    }
    AppFacts facts{shell.context_.product_name, shell.context_.version, shell.context_.identifier,
                   fmt::format("{}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                               gtk_get_micro_version())};
    ServiceActions actions;
    actions.toggle_maximize = [this] {
      if (window == nullptr) return;
      if (gtk_window_is_maximized(GTK_WINDOW(window)))
        gtk_window_unmaximize(GTK_WINDOW(window));
      else
        gtk_window_maximize(GTK_WINDOW(window));
    };
    if (shell.context_.build == BuildKind::development) {
      actions.toggle_devtools = [this] {
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (webkit_web_inspector_is_attached(inspector) ||
            webkit_web_inspector_get_web_view(inspector) != nullptr)
          webkit_web_inspector_close(inspector);
        else
          webkit_web_inspector_show(inspector);
      };
    }
    actions.emit = [this](std::string event, std::string payload) {
      shell.emit(event, std::move(payload));
    };
    actions.autostart_enabled = [this] { return autostart->is_enabled(); };
    actions.autostart_enable = [this]() -> std::optional<std::string> {
      auto r = autostart->enable();
      if (r) return std::nullopt;
      return r.error();
    };
    actions.autostart_disable = [this]() -> std::optional<std::string> {
      auto r = autostart->disable();
      if (r) return std::nullopt;
      return r.error();
    };
    actions.popup_menu = [this](const MenuEntry& menu,
                                std::optional<std::pair<double, double>> at) {
      return popup_menu(menu, at);
    };
    ServiceAnswer a =
        answer_service_command(call.name, args, facts, window_facts(), actions, page_resources);
    reply({a.ok, std::move(a.json), false});
  }

  // ---- the page's menus ----
  // A menu of the page's model, shown under the pointer or at a point of the web view. A chosen
  // item reaches the page as the event "menu-event" with the item's id; the editing items act on
  // the page itself.
  std::optional<std::string> popup_menu(const MenuEntry& menu,
                                        std::optional<std::pair<double, double>> at) {
    if (window == nullptr || view == nullptr || !gtk_widget_get_visible(window) ||
        !gtk_widget_get_realized(GTK_WIDGET(view)))
      return "the window is not shown: there is nowhere to show the menu";
    GtkWidget* shown = build_menu(menu);
    gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(view), nullptr);
    // The chosen item is activated after the menu closes: the menu goes once the loop is idle.
    g_signal_connect(shown, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       g_idle_add(
                           [](gpointer w) {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    // A call of the page is no click: the menu is given the press that a click would have made,
    // under the pointer as it is now, so that it can take the pointer and sit on the right window.
    GtkWidget* w = GTK_WIDGET(view);
    GdkWindow* gdk = gtk_widget_get_window(w);
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk))) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        gdk_event_set_device(trigger, pointer);
        gdk_window_get_device_position_double(gdk, pointer, &trigger->button.x, &trigger->button.y,
                                              nullptr);
      }
    }
    if (at) {
      GdkRectangle rect{static_cast<int>(at->first), static_cast<int>(at->second), 1, 1};
      if (!gtk_widget_get_has_window(w)) {
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        rect.x += a.x;
        rect.y += a.y;
      }
      gtk_menu_popup_at_rect(GTK_MENU(shown), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, trigger);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(shown), trigger);
    }
    gdk_event_free(trigger);
    return std::nullopt;
  }

  GtkWidget* build_menu(const MenuEntry& menu) {
    GtkWidget* m = gtk_menu_new();
    for (const auto& entry : menu.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(m), build_item(entry));
    gtk_widget_show_all(m);
    return m;
  }

  // "Ctrl+Shift+O" as GTK writes it ("<Control><Shift>o"); empty when it does not parse.
  static std::string gtk_accelerator(const std::string& text) {
    std::string out, part;
    std::vector<std::string> parts;  // the modifiers, then the key
    for (char c : text + "+") {
      if (c == '+' && !part.empty()) {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      gchar* lower = g_ascii_strdown(parts[i].c_str(), -1);
      const std::string mod = lower;
      g_free(lower);
      if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" || mod == "commandorcontrol")
        out += "<Control>";
      else if (mod == "shift")
        out += "<Shift>";
      else if (mod == "alt" || mod == "option")
        out += "<Alt>";
      else if (mod == "super" || mod == "meta" || mod == "cmd" || mod == "command")
        out += "<Super>";
      else
        return "";
    }
    if (parts.empty()) return "";
    std::string key = parts.back();
    if (key.size() == 1) key = static_cast<char>(g_ascii_tolower(key[0]));
    return out + key;
  }

  struct MenuChoice {
    Impl* self;
    std::string id, predefined;
  };

  GtkWidget* build_item(const MenuEntry& e) {
    if (e.predefined == "Separator") return gtk_separator_menu_item_new();
    GtkWidget* item = nullptr;
    if (e.kind == "Check") {
      item = gtk_check_menu_item_new_with_label(e.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    } else {
      item = gtk_menu_item_new_with_label(e.text.c_str());
    }
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (e.kind == "Icon" && e.icon && e.icon->width > 0) {
      GBytes* bytes = g_bytes_new(e.icon->rgba.data(), e.icon->rgba.size());
      GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, e.icon->width,
                                                  e.icon->height, e.icon->width * 4);
      g_bytes_unref(bytes);
      const int side = 16;
      GdkPixbuf* small = gdk_pixbuf_scale_simple(full, side, side, GDK_INTERP_BILINEAR);
      g_object_unref(full);
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      g_object_ref(label);
      gtk_container_remove(GTK_CONTAINER(item), label);
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      g_object_unref(label);
      g_object_unref(small);
      gtk_container_add(GTK_CONTAINER(item), box);
    }
    if (!e.accelerator.empty() && GTK_IS_ACCEL_LABEL(label)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk_accelerator(e.accelerator).c_str(), &key, &mods);
      if (key != 0) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    gtk_widget_set_sensitive(item, e.enabled);
    if (e.kind == "Submenu") {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(e));
      return item;
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* choice = static_cast<MenuChoice*>(data);
          choice->self->menu_chosen(choice->id, choice->predefined);
        }),
        new MenuChoice{this, e.id, e.predefined},
        [](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
        static_cast<GConnectFlags>(0));
    return item;
  }

  void menu_chosen(const std::string& id, const std::string& predefined) {
    static const std::map<std::string, const char*> editing = {
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
    };
    if (auto command = editing.find(predefined); command != editing.end()) {
      if (view != nullptr) webkit_web_view_execute_editing_command(view, command->second);
      return;
    }
    page_resources.activated(id);
    shell.emit("menu-event", nlohmann::json(id).dump());
  }

  // The window, its view and the desktop around them, read now (main thread).
  WindowFacts window_facts() const {
    WindowFacts w;
    if (window == nullptr) return w;
    GtkWindow* win = GTK_WINDOW(window);
    if (const char* title = gtk_window_get_title(win)) w.title = title;
    gtk_window_get_position(win, &w.inner.x, &w.inner.y);
    gtk_window_get_size(win, &w.inner.width, &w.inner.height);
    w.outer = w.inner;
    w.scale = gtk_widget_get_scale_factor(window);
    w.maximized = gtk_window_is_maximized(win);
    w.minimized = minimized.load();
    w.fullscreen = fullscreen.load();
    w.focused = gtk_window_is_active(win);
    w.decorated = gtk_window_get_decorated(win);
    w.resizable = gtk_window_get_resizable(win);
    w.maximizable = w.resizable;
    w.minimizable = true;
    w.closable = gtk_window_get_deletable(win);
    w.visible = gtk_widget_get_visible(window);
    w.enabled = gtk_widget_get_sensitive(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w.outer = {frame.x, frame.y, frame.width, frame.height};
      gdk_window_get_origin(gdk, &w.inner.x, &w.inner.y);
      w.always_on_top = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    if (view != nullptr && gtk_widget_get_parent(GTK_WIDGET(view)) != nullptr) {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(view), &a);
      w.view = {a.x, a.y, a.width, a.height};
    }
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                 "gtk-theme-name", &theme, nullptr);
    w.dark = dark || (theme != nullptr && g_str_match_string("dark", theme, FALSE));
    g_free(theme);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* current = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(window))
      current = gdk_display_get_monitor_at_window(display, gdk);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(m, &area);
      const char* model = gdk_monitor_get_model(m);
      w.monitors.push_back({model ? model : "",
                            {area.x, area.y, area.width, area.height},
                            static_cast<double>(gdk_monitor_get_scale_factor(m))});
      if (m == current) w.current_monitor = i;
      if (m == primary) w.primary_monitor = i;
    }
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        w.cursor = std::make_pair(x, y);
      }
    }
    w.folders["home"] = g_get_home_dir();
    w.folders["data"] = g_get_user_data_dir();
    w.folders["config"] = g_get_user_config_dir();
    w.folders["cache"] = g_get_user_cache_dir();
    w.folders["temp"] = g_get_tmp_dir();
    if (const char* runtime = g_get_user_runtime_dir()) w.folders["runtime"] = runtime;
    const std::pair<const char*, GUserDirectory> special[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},  {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [name, which] : special)
      if (const char* dir = g_get_user_special_dir(which)) w.folders[name] = dir;
    const std::string id(shell.context_.identifier);
    w.folders["appData"] = w.folders["data"] + "/" + id;
    w.folders["appConfig"] = w.folders["config"] + "/" + id;
    w.folders["appCache"] = w.folders["cache"] + "/" + id;
    return w;
  }

  // Commands that only exist under --automation, for end-to-end tests of the transport.
  void automation_command(const CommandCall& call, const CommandReply& reply) {
    auto args = nlohmann::ordered_json::parse(call.args_json.empty() ? "{}" : call.args_json,
                                              nullptr, false);
    if (!args.is_object()) {
      reply(failure_text("invalid args"));
      return;
    }
    if (call.raw) {
      nlohmann::ordered_json r;
      r["key"] = call.photo_key ? nlohmann::ordered_json(*call.photo_key) : nullptr;
      r["bytes"] = call.raw_body.size();
      reply({true, r.dump(), false});
    } else if (call.name == "automation_echo") {
      if (args.contains("fail"))
        reply({false, args["fail"].dump(), false});
      else
        reply({true, args.contains("value") ? args["value"].dump() : "null", false});
    } else if (call.name == "automation_emit") {
      shell.emit(args.value("event", ""),
                 args.contains("payload") ? args["payload"].dump() : "null");
      reply(CommandAnswer{});
    } else if (call.name == "automation_channel") {
      auto sender = shell.channel_for(args.value("channel", ""));
      if (!sender) {
        reply(failure_text("invalid channel"));
        return;
      }
      if (args["messages"].is_array())
        for (auto& m : args["messages"]) sender->send(m.dump());
      reply(CommandAnswer{});
    } else if (call.name == "automation_state") {
      nlohmann::ordered_json s;
      s["visible"] = shell.window_visible();
      s["windowShown"] = shell.state_->window_shown.load();
      s["quitting"] = shell.state_->quitting.load();
      s["tray"] = shell.tray_connected_;
      // Which tray icon is up: the StatusNotifier item a host shows, the older system-tray icon.
      s["trayItem"] = tray_item != nullptr && tray_item->shown() == true;
      s["trayIcon"] = status_icon_visible();
      // Whether the older icon was made at all (it is made only when no host shows the item).
      s["trayIconMade"] = status_icon != nullptr;
      s["minimized"] = minimized.load();
      s["fullscreen"] = fullscreen.load();
      int w = 0, h = 0;
      if (window) gtk_window_get_size(GTK_WINDOW(window), &w, &h);
      s["width"] = w;
      s["height"] = h;
      reply({true, s.dump(), false});
    } else if (call.name == "automation_close_window") {
      // What the desktop does when the user clicks the window's close button, on any display
      // (the X11 tool for it does not reach a Wayland compositor's windows).
      if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
      reply(CommandAnswer{});
    } else {
      reply(failure_text("Command " + call.name + " not found"));
    }
  }

  // ---- window ----
  static gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->shell.state_->quitting.load()) return FALSE;
    gtk_widget_hide(w);
    return TRUE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->shell.on_focus_) self->shell.on_focus_();
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    bool allowed = self->shell.context_.accepts_page(uri);
    // Under WebDriver control the tests may open plain pages (about:, data:) to check that a
    // foreign document cannot reach the commands.
    if (!allowed && self->shell.options_.automation)
      allowed = uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0;
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      log_warn("window", "refused a navigation away from the page");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // ---- the web process ----
  static std::int64_t monotonic_ms() { return g_get_monotonic_time() / 1000; }

  static const char* end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded the memory limit";
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated by the program";
    }
    return "ended";
  }

  void load_start_page() { webkit_web_view_load_uri(view, start_uri.c_str()); }
  // Loads the page again after its web process ended; its finished load is written down.
  void reload_page() {
    reloading = true;
    load_start_page();
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->page_ended = true;
    // The dead page's streams have no reader any more; a page loaded again opens its own.
    if (self->shell.on_page_gone_) self->shell.on_page_gone_();
    if (self->shell.state_->quitting.load()) return;
    auto action = self->web_guard.on_terminated(monotonic_ms());
    std::string_view next = action == WebProcessGuard::Action::ReloadNow ? texts::kWebProcessReload
                            : action == WebProcessGuard::Action::ShowMessage
                                ? texts::kWebProcessGivenUp
                                : texts::kWebProcessWaiting;
    log_error("window",
              fmt::format(fmt::runtime(texts::kWebProcessEnded), end_reason(reason), next));
    if (action == WebProcessGuard::Action::ReloadNow) {
      self->reload_page();
    } else if (action == WebProcessGuard::Action::ShowMessage) {
      self->show_page_down();
    }
  }

  void show_page_down() {
    gtk_widget_show(page_down);
    if (retry_source != 0) return;
    auto every = static_cast<guint>(web_guard.policy().retry_every.count());
    retry_source = g_timeout_add(
        every,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->web_guard.on_retry(monotonic_ms());
          log_info("window", texts::kWebProcessRetry);
          self->reload_page();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // The web process's start and the page's first commit, for the start's stage line (the first
  // report of each counts); the finished load after the web process ended.
  std::int64_t load_requested_ms = 0;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A new document replaces the page: whatever the old one listened to has no reader now.
    if (event == WEBKIT_LOAD_STARTED && self->shell.on_page_gone_) self->shell.on_page_gone_();
    if (event == WEBKIT_LOAD_STARTED) self->page_resources.clear();
    if (event == WEBKIT_LOAD_STARTED) {
      app::start_stages().record(app::StartStage::WebProcess, self->load_requested_ms,
                                 app::stage_clock_ms());
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->page_ended = false;
      app::start_stages().record(app::StartStage::FirstCommit, self->load_requested_ms,
                                 app::stage_clock_ms());
    }
    if (event != WEBKIT_LOAD_FINISHED || !self->reloading) return;
    self->reloading = false;
    if (!self->web_guard.on_loaded()) {
      log_info("window", texts::kWebProcessLoaded);
      return;
    }
    if (self->retry_source != 0) g_source_remove(self->retry_source);
    self->retry_source = 0;
    gtk_widget_hide(self->page_down);
    log_info("window", texts::kWebProcessBack);
  }

  // A plain native label over the view; the log file it names is the one this run writes.
  GtkWidget* make_page_down_message() {
    auto folder = applog_folder();
    std::string log_file = folder ? (*folder / "till.log").string() : std::string("—");
    std::string text = fmt::format(fmt::runtime(texts::kPageDownMessage), log_file);
    GtkWidget* label = gtk_label_new(text.c_str());
    // Large enough to read from a step away at service speed.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_scale_new(PANGO_SCALE_X_LARGE));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_widget_show(label);
    gtk_widget_set_no_show_all(box, TRUE);
    return box;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    // Only connected under WebDriver control: ending the session ends the program.
    static_cast<Impl*>(data)->shell.quit(0);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kExecutableName).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  // The screen the window opens on: the primary monitor, else the first; null without a display.
  static GdkMonitor* screen_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
  }

  // The configured window cut to the usable area of its screen, so that a screen smaller than
  // the default size shows all of it.
  static WindowConfig fitted_window(const WindowConfig& configured) {
    GdkMonitor* monitor = screen_monitor();
    if (monitor == nullptr) return configured;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return fitted_to_area(configured, area.width, area.height);
  }

  void create_window() {
    start_uri = shell.context_.start_address(shell.options_.start_path);
    if (const AssetProvider* assets = shell.context_.assets.get();
        assets != nullptr && start_uri.rfind(std::string(kAppOrigin) + "/", 0) == 0)
      warm_assets = std::make_unique<WarmAssets>(*assets, start_uri.substr(kAppOrigin.size()));
    const WindowConfig wc = fitted_window(shell.context_.window);
    window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    if (GdkPixbuf* icon = icon_pixbuf(shell.context_)) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    first_draw = g_signal_connect_after(window, "draw", G_CALLBACK(on_first_draw), this);

    // The web engine keeps the page's stored data, its HSTS and media-key files in folders named
    // after the program, beside the till's: private to this user like the till's own.
    if (const char* program = g_get_prgname()) {
      for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()})
        keep_folder_private_at_start(std::filesystem::path(base) / program);
    }
    web_context = webkit_web_context_new();
    std::string app_scheme(kAppScheme), photo_scheme(kPhotoScheme);
    webkit_web_context_register_uri_scheme(web_context, app_scheme.c_str(), on_app_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web_context, photo_scheme.c_str(), on_photo_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (const std::string* s : {&app_scheme, &photo_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, s->c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s->c_str());
    }
    if (shell.options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    ucm = webkit_user_content_manager_new();
    std::string handler(kMessageHandler), world(kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(),
                                                                           world.c_str());
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), this);
    // A development build's page comes from the development server: the transport sets itself up
    // there too (the native side checks every caller's address on its own).
    std::string page_js(shell.context_.build == BuildKind::development
                            ? page_transport_script(kDevelopmentOrigin)
                            : page_transport_script());
    std::string relay_js(bridge_relay_script());
    WebKitUserScript* page_script =
        webkit_user_script_new(page_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        relay_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, page_script);
    webkit_user_content_manager_add_script(ucm, relay_script);
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(relay_script);
    start_font_probe();

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The till works on with its window closed or minimised: its page keeps its pace there.
    keep_full_rate_in_background(settings);
    // Under WebDriver control the page's console goes to standard output for the test logs.
    if (shell.options_.automation)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    const std::string* view_policy = shell.context_.view_policy();
    view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm, "settings",
        settings, "is-controlled-by-automation", shell.options_.automation ? TRUE : FALSE,
        "default-content-security-policy", view_policy ? view_policy->c_str() : nullptr, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    if (shell.options_.automation) g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // Until the window is first shown the view lives in an offscreen window of the same size,
    // where the page loads, lays out and paints while the window stays hidden: when the page
    // asks to be shown, its screen is already drawn and the window never shows an empty frame
    // (a view in a hidden window draws nothing until it is shown). Under WebDriver control the
    // view starts in the window: WebDriver's simulated input misses a view that moved to
    // another toplevel. The message of a dead page lies over the view in the window.
    overlay = gtk_overlay_new();
    page_down = make_page_down_message();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), page_down);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show(overlay);
    if (shell.options_.automation) {
      gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
      gtk_widget_show(GTK_WIDGET(view));
    } else {
      offscreen = gtk_offscreen_window_new();
      gtk_window_set_default_size(GTK_WINDOW(offscreen), wc.width, wc.height);
      gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(view));
      gtk_widget_show(GTK_WIDGET(view));
      gtk_widget_show(offscreen);
    }
    gtk_widget_realize(window);

    load_requested_ms = app::stage_clock_ms();
    load_start_page();
  }

  // Un-minimises, shows and focuses the window (with its view, the first time).
  void show_now() {
    showing = false;
    adopt_view();
    hand_over_activation_token();
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    app::start_stages().shown(app::stage_clock_ms());
    // The cover goes once the view has drawn a frame in its window, a little after the page's
    // next two frames.
    if (cover != nullptr) {
      after_painted([](Impl& self) {
        g_timeout_add(
            kCoverGraceMs,
            [](gpointer data) -> gboolean {
              static_cast<Impl*>(data)->drop_cover();
              return G_SOURCE_REMOVE;
            },
            &self);
      });
    }
  }

  // Calls `then` once the page has rendered what it shows now (two animation frames, asked for
  // in the bridge's world) or after kPaintWaitMs, whichever comes first.
  static constexpr guint kPaintWaitMs = 1500;
  static constexpr guint kCoverGraceMs = 60;
  void after_painted(void (*then)(Impl&)) {
    struct Wait {
      Impl* self;
      void (*then)(Impl&);
      int pending = 2;  // the page's answer and the timer: freed when both are over
      bool done = false;
      void finish() {
        if (!done) {
          done = true;
          then(*self);
        }
        if (--pending == 0) delete this;
      }
    };
    auto* wait = new Wait{this, then};
    std::string world(kBridgeWorld);
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
        nullptr, world.c_str(), nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(object), result, nullptr);
          if (value != nullptr) g_object_unref(value);
          static_cast<Wait*>(data)->finish();
        },
        wait);
    g_timeout_add(
        kPaintWaitMs,
        [](gpointer data) -> gboolean {
          static_cast<Wait*>(data)->finish();
          return G_SOURCE_REMOVE;
        },
        wait);
  }

  // The first showing takes a picture of what the page, loading in the offscreen window, shows
  // now (WebKit draws it on request), to cover the view while the view moves into the window and
  // draws its first frame there: the window opens on a drawn screen. Without a picture within
  // kPaintWaitMs the window opens uncovered. Later requests while it waits change nothing.
  bool showing = false;
  void show_when_painted() {
    if (showing) return;
    showing = true;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          cairo_surface_t* picture =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          if (!self->showing) {
            if (picture != nullptr) cairo_surface_destroy(picture);
            return;
          }
          self->cover_picture = picture;  // may be none: the window then opens uncovered
          self->show_now();
        },
        this);
    g_timeout_add(
        kPaintWaitMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          if (self->showing) self->show_now();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Moves the view from its offscreen window into the window, once, under the cover of the
  // picture taken of it (input passes through the cover).
  GtkWidget* cover = nullptr;
  cairo_surface_t* cover_picture = nullptr;
  void adopt_view() {
    if (offscreen == nullptr || window == nullptr) return;
    GtkWidget* v = GTK_WIDGET(view);
    if (cover_picture != nullptr) {
      cover = gtk_drawing_area_new();
      g_signal_connect(cover, "draw",
                       G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         auto* self = static_cast<Impl*>(data);
                         if (self->cover_picture == nullptr) return FALSE;
                         cairo_set_source_surface(cr, self->cover_picture, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                       }),
                       this);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
      gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), cover, TRUE);
      gtk_widget_show(cover);
    }
    g_object_ref(v);
    gtk_container_remove(GTK_CONTAINER(offscreen), v);
    gtk_container_add(GTK_CONTAINER(overlay), v);
    g_object_unref(v);
    gtk_widget_destroy(offscreen);
    offscreen = nullptr;
    gtk_widget_grab_focus(v);
    // A view that moved to another window draws nothing there until its page paints again:
    // changing its background colour and back makes it paint its page now.
    GdkRGBA background, other{0.5, 0.5, 0.5, 1.0};
    webkit_web_view_get_background_color(view, &background);
    webkit_web_view_set_background_color(view, &other);
    webkit_web_view_set_background_color(view, &background);
  }

  void drop_cover() {
    if (cover != nullptr) gtk_widget_destroy(cover);
    cover = nullptr;
    if (cover_picture != nullptr) cairo_surface_destroy(cover_picture);
    cover_picture = nullptr;
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->started) {
      // A second start of the program: show the running instance's window.
      self->shell.window_show();
      return;
    }
    self->started = true;
    self->create_window();
    if (self->shell.setup_) {
      auto r = self->shell.setup_(self->shell);
      if (!r) {
        std::string message = fmt::format("{}: {}", texts::kRunFailed, r.error());
        log_panic(message);
        fmt::print(stderr, "{}\n", message);
        self->shell.exit_code_ = 101;
        g_application_quit(G_APPLICATION(self->app));
      }
    }
  }

  // ---- tray ----
  TrayActions tray_actions() {
    return {[this] { shell.window_show(); },
            [this](std::string_view event, std::string payload) {
              shell.emit(event, std::move(payload));
            }};
  }
  static void on_tray_menu_item(GtkMenuItem* item, gpointer data) {
    on_tray_menu_event(gtk_widget_get_name(GTK_WIDGET(item)),
                       static_cast<Impl*>(data)->tray_actions());
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // A host gives the item a token just before the click that shows the window.
  void on_tray_activation_token(std::string token) { activation_token = std::move(token); }

  // Hands the tray host's token to the display for the showing that follows: GDK activates the
  // window with it (xdg-activation) when it maps or focuses the window. Wayland only.
  void hand_over_activation_token() {
    if (activation_token.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(window);
    if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
#endif
    activation_token.clear();
  }

  bool status_icon_visible() const {
    return status_icon != nullptr && gtk_status_icon_get_visible(status_icon);
  }

  // The older icon's clicks go to the tray's icon handler; its own handling goes on (the
  // right click asks for the menu).
  static gboolean on_status_icon_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const TrayPointer what = event->type == GDK_BUTTON_RELEASE ? TrayPointer::release
                             : event->type == GDK_BUTTON_PRESS ? TrayPointer::press
                                                               : TrayPointer::double_click;
    on_tray_icon_event({what, event->button}, [self] { self->shell.window_show(); });
    return FALSE;
  }
  static void on_status_icon_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gtk_menu_popup(GTK_MENU(self->tray_menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }
  static void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    static_cast<Impl*>(data)->update_tray_connected();
  }

  // A StatusNotifier host shows the item: the older icon steps back (a desktop that also hosts
  // older icons would show the till twice); nobody shows it: the older icon comes up.
  void on_tray_item_shown(bool) { place_older_icon(); }

  // The older icon is wanted while no host shows the item: without an item (no session bus), or
  // once the item knows that nobody shows it. It is made the first time it is wanted after the
  // window's first frame, and only where it can show (an X11 display).
  void place_older_icon() {
    const bool wanted = tray_item == nullptr || tray_item->shown() == false;
    if (status_icon != nullptr)
      gtk_status_icon_set_visible(status_icon, wanted);
    else if (wanted && window_painted && older_icon_can_show())
      status_icon = make_older_icon();
    update_tray_connected();
  }

  // Asked by the display's type name: GDK's X11 header brings Xlib's macros (Status, Bool),
  // which clash with the program's own names.
  static bool older_icon_can_show() {
    const GType x11 = g_type_from_name("GdkX11Display");
    GdkDisplay* display = gdk_display_get_default();
    return x11 != 0 && display != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(display, x11);
  }

  GtkStatusIcon* make_older_icon() {
    const std::string tooltip(texts::kTrayTooltip);
    GdkPixbuf* picture = icon_pixbuf(shell.context_);
    GtkStatusIcon* icon =
        picture != nullptr ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
    if (picture != nullptr) g_object_unref(picture);
    if (icon == nullptr) {
      log_warn("tray", "the tray icon could not be created");
      return nullptr;
    }
    gtk_status_icon_set_name(icon, shell.context_.identifier.c_str());
    // The icon's title is what screen readers say of it; the window's title stays the window's.
    gtk_status_icon_set_title(icon, tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_icon_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_icon_button), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_menu), this);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_status_icon_embedded), this);
    return icon;
  }

  // The window's first frame is drawn: the tray's older icon may be made once the window's
  // thread is idle again.
  static gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_signal_handler_disconnect(widget, self->first_draw);
    self->first_draw = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->window_painted = true;
          if (self->tray_menu != nullptr) self->place_older_icon();
          return G_SOURCE_REMOVE;
        },
        self);
    return FALSE;
  }

  // A host without a menu of its own asks the item for the menu: it opens at the pointer.
  void popup_tray_menu() {
    gtk_menu_popup(GTK_MENU(tray_menu), nullptr, nullptr, nullptr, nullptr, 0,
                   gtk_get_current_event_time());
  }

  // The tray is up while a host shows the item or a system tray holds the older icon.
  void update_tray_connected() {
    const bool item = tray_item != nullptr && tray_item->shown() == true;
    const bool icon = status_icon_visible() && gtk_status_icon_is_embedded(status_icon);
    const bool connected = item || icon;
    if (shell.tray_connected_ && !connected)
      log_info("tray", "the tray host is gone: the window stays reachable by a second start");
    shell.tray_connected_ = connected;
  }
#pragma GCC diagnostic pop

  // Reads which of the page's fonts this computer has (see font_stacks.h) off the window's thread
  // and gives the view the page's font stacks without the missing ones; a page styled before the
  // sheet arrives is styled again. Last member: joined before the rest of the window goes.
  std::jthread font_probe;
  void start_font_probe() {
    const AssetProvider* assets = shell.context_.assets.get();
    if (assets == nullptr) return;
    font_probe = std::jthread([this, assets] {
      const std::string sheet = font_stack_sheet(page_style_sheet(*assets), fontconfig_lists);
      if (sheet.empty()) return;
      shell.post([this, sheet] {
        if (ucm == nullptr) return;
        WebKitUserStyleSheet* style =
            webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(ucm, style);
        webkit_user_style_sheet_unref(style);
      });
    });
  }
};

Shell::Shell(AppContext& context, ShellOptions options)
    : context_(context), options_(std::move(options)), impl_(std::make_unique<Impl>(*this)) {}

Shell::~Shell() {
  std::lock_guard lock(queue_mu_);
  closed_ = true;
  queue_.clear();
}

bool Shell::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mu_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  if (!schedule) return true;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Shell*>(data);
        std::vector<std::function<void()>> batch;
        {
          std::lock_guard lock(self->queue_mu_);
          batch.swap(self->queue_);
          self->drain_scheduled_ = false;
        }
        for (auto& fn : batch) fn();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return true;
}

void Shell::show_window() {
  post([this] {
    if (impl_->window == nullptr) return;
    if (impl_->offscreen == nullptr) return impl_->show_now();
    impl_->show_when_painted();
  });
}

void Shell::hold_commands() { commands_held_ = true; }

void Shell::release_commands() {
  post([this] {
    commands_held_ = false;
    std::vector<std::function<void()>> held;
    held.swap(held_);
    for (auto& fn : held) fn();
  });
}

void Shell::fail_setup(std::string error) {
  post([this, error = std::move(error)] {
    std::string message = fmt::format("{}: {}", texts::kRunFailed, error);
    log_panic(message);
    fmt::print(stderr, "{}\n", message);
    exit_code_ = 101;
    if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
  });
}

void Shell::hide_window() {
  post([this] {
    if (impl_->window) gtk_widget_hide(impl_->window);
  });
}

void Shell::minimize_window() {
  post([this] {
    if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
  });
}

Status Shell::set_fullscreen(bool on) {
  post([this, on] {
    if (impl_->window == nullptr) return;
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(impl_->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(impl_->window));
    // The page prepared offscreen is laid out for the size it will be shown at.
    if (impl_->offscreen != nullptr) {
      const WindowConfig fitted = Impl::fitted_window(context_.window);
      int width = fitted.width, height = fitted.height;
      GdkMonitor* monitor = Impl::screen_monitor();
      if (on && monitor != nullptr) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        width = area.width;
        height = area.height;
      }
      gtk_window_resize(GTK_WINDOW(impl_->offscreen), width, height);
    }
  });
  return {};
}

std::optional<bool> Shell::is_minimized() { return impl_->minimized.load(); }
std::optional<bool> Shell::is_fullscreen() { return impl_->fullscreen.load(); }

std::optional<std::string> Shell::webview_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

void Shell::quit(int exit_code) {
  post([this, exit_code] {
    exit_code_ = exit_code;
    state_->quitting.store(true);
    if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
  });
}

bool Shell::window_visible() const {
  return impl_->window != nullptr && gtk_widget_get_visible(impl_->window);
}

void Shell::emit(std::string_view event, std::string payload_json) {
  emit_reporting(event, std::move(payload_json), nullptr);
}

void Shell::emit_reporting(std::string_view event, std::string payload_json, EventLost lost) {
  std::string js = event_script(event, payload_json);
  // The reason reaches `lost` at most once: from here when the shell has closed, else from the
  // window's thread when there is no view or the page's script failed.
  auto shared_lost = lost ? std::make_shared<EventLost>(std::move(lost)) : nullptr;
  const bool queued = post([this, js = std::move(js), shared_lost] {
    if (impl_->view == nullptr) {
      if (shared_lost) (*shared_lost)(std::string(texts::kEventNoWindow));
      return;
    }
    if (!shared_lost) {
      webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return;
    }
    if (impl_->page_ended) {
      (*shared_lost)(std::string(texts::kEventPageEnded));
      return;
    }
    webkit_web_view_evaluate_javascript(
        impl_->view, js.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<EventLost>> owned(
              static_cast<std::shared_ptr<EventLost>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error == nullptr) return;
          std::string reason = error->message != nullptr ? error->message : "the script failed";
          g_error_free(error);
          (**owned)(reason);
        },
        new std::shared_ptr<EventLost>(shared_lost));
  });
  if (!queued && shared_lost) (*shared_lost)(std::string(texts::kEventShellClosed));
}

namespace {
class PageChannel : public ChannelSender {
 public:
  PageChannel(Shell& shell, long id) : shell_(shell), id_(id) {}
  ~PageChannel() override {
    std::string js = fmt::format("window.__till&&window.__till.__channelEnd({},{});", id_, next_);
    shell_.run_script(std::move(js));
  }
  bool send(std::string payload_json) override {
    std::string js = fmt::format("window.__till&&window.__till.__channel({},{},{});", id_, next_++,
                                 js_string(payload_json));
    shell_.run_script(std::move(js));
    return true;
  }

 private:
  Shell& shell_;
  long id_;
  long next_ = 0;
};
}  // namespace

void Shell::run_script(std::string js) {
  post([this, js = std::move(js)] {
    if (impl_->view)
      webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

std::shared_ptr<ChannelSender> Shell::channel(std::uint64_t id) {
  return std::make_shared<PageChannel>(*this, static_cast<long>(id));
}

std::shared_ptr<ChannelSender> Shell::channel_for(std::string_view reference) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (reference.substr(0, prefix.size()) != prefix) return nullptr;
  std::string_view digits = reference.substr(prefix.size());
  if (digits.empty() || digits.size() > 12) return nullptr;
  long id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    id = id * 10 + (c - '0');
  }
  return std::make_shared<PageChannel>(*this, id);
}

void Shell::start_late_show() {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(options_.late_show_ms),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Shell*>(data);
        if (!self->state_->window_shown.load()) {
          log_warn("start", texts::kLateShowWarn);
          self->window_show();
        }
        // A start that never finished its steps still leaves its stage line.
        self->post([] { app::start_stages().flush(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

Result<void> Shell::build_tray() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : kTrayMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    gtk_widget_set_name(item, std::string(entry.id).c_str());
    g_signal_connect(item, "activate", G_CALLBACK(Impl::on_tray_menu_item), impl_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  impl_->tray_menu = menu;

  // The StatusNotifier item on the application's session bus. Its icon: by name from a folder of
  // the cache when the file can be placed there, and always as pictures.
  TrayItemLook look{"main", context_.product_name, std::string(texts::kTrayTooltip), "", "", ""};
  if (context_.default_window_icon) {
    const char* cache = g_get_user_cache_dir();
    auto folder =
        place_tray_icon(std::filesystem::path(cache ? cache : ".") / context_.identifier / "icons",
                        context_.identifier, *context_.default_window_icon);
    if (folder) {
      look.icon_name = context_.identifier;
      look.icon_theme_path = folder->string();
    } else {
      log_warn("tray", folder.error());
    }
    look.icon_png = std::string(*context_.default_window_icon);
  }
  Impl* impl = impl_.get();
  TrayItemCallbacks callbacks;
  callbacks.actions = impl->tray_actions();
  callbacks.context_menu = [impl](int, int) { impl->popup_tray_menu(); };
  callbacks.activation_token = [impl](std::string token) {
    impl->on_tray_activation_token(std::move(token));
  };
  callbacks.shown = [impl](bool shown) { impl->on_tray_item_shown(shown); };
  GDBusConnection* bus = impl_->app != nullptr
                             ? g_application_get_dbus_connection(G_APPLICATION(impl_->app))
                             : nullptr;
  if (bus != nullptr) {
    auto item = StatusNotifierItem::publish(bus, std::move(look), std::move(callbacks));
    if (item)
      impl_->tray_item = std::move(*item);
    else
      log_warn("tray", item.error());
  }
  // Without a session bus the older icon is the only tray: it comes after the window's first
  // frame (at once when that is already drawn).
  impl_->place_older_icon();
  return {};
#pragma GCC diagnostic pop
}

int Shell::run(int argc, char** argv) {
  std::string id(context_.identifier);
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  impl_->app = app;
  {
    const char* config_home = g_get_user_config_dir();
    impl_->autostart =
        std::make_unique<Autostart>(config_home ? config_home : ".", current_executable());
  }
  g_signal_connect(app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  {
    std::lock_guard lock(queue_mu_);
    closed_ = true;
    queue_.clear();
  }
  impl_->tray_item.reset();
  if (impl_->status_icon) g_object_unref(impl_->status_icon);
  if (impl_->window) gtk_widget_destroy(impl_->window);
  g_object_unref(app);
  impl_->app = nullptr;
  if (status != 0) return status;
  return exit_code_;
}

}  // namespace till::shell
