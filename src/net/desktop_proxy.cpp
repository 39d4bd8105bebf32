// The desktop's proxy resolver: GLib's default GProxyResolver, made by the first lookup and then
// asked once per request.
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "net/proxy_route.h"

namespace till::net {

namespace {

struct Lookup {
  GCancellable* cancellable = nullptr;
  bool done = false;
  bool timed_out = false;
  gchar** proxies = nullptr;
  GError* error = nullptr;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->proxies =
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &lookup->error);
  lookup->done = true;
}

gboolean on_limit(gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->timed_out = true;
  g_cancellable_cancel(lookup->cancellable);
  return G_SOURCE_REMOVE;
}

// Whether libproxy (Debian 12's 0.4.18) reads a desktop's proxy setting in this session: its
// GSettings module loads when GNOME_DESKTOP_SESSION_ID is set (Cinnamon) or DESKTOP_SESSION is
// exactly "gnome", "gnome-wayland" or "mate", its KDE module when KDE_FULL_SESSION is set.
// Elsewhere it reads only the proxy environment variables.
bool libproxy_reads_a_desktop_setting() {
  if (std::getenv("GNOME_DESKTOP_SESSION_ID") != nullptr) return true;
  if (std::getenv("KDE_FULL_SESSION") != nullptr) return true;
  const char* session = std::getenv("DESKTOP_SESSION");
  if (session == nullptr) return false;
  std::string_view s(session);
  return s == "gnome" || s == "gnome-wayland" || s == "mate";
}

class GioProxyResolver final : public ProxyResolver {
 public:
  GioProxyResolver() = default;
  ~GioProxyResolver() override {
    if (resolver_ != nullptr) g_object_unref(resolver_);
  }

  Result<std::vector<std::string>> lookup(const std::string& url,
                                          std::chrono::milliseconds limit) override {
    GProxyResolver* resolver = made();
    // libproxy reading only the environment would take HTTP_PROXY for https too; the policy has
    // applied the environment's proxy variables already, so the desktop adds nothing here.
    if (environment_only_) return std::vector<std::string>{"direct://"};
    // The asynchronous lookup runs on a main context of this call's own, so that the time limit
    // can cancel it (automatic configuration asks a helper over D-Bus, which may hang).
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Lookup lookup;
    lookup.cancellable = g_cancellable_new();
    g_proxy_resolver_lookup_async(resolver, url.c_str(), lookup.cancellable, &on_answer, &lookup);
    GSource* timer = g_timeout_source_new(static_cast<guint>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(limit.count(), G_MAXUINT))));
    g_source_set_callback(timer, &on_limit, &lookup, nullptr);
    g_source_attach(timer, context);
    while (!lookup.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(lookup.cancellable);

    if (lookup.proxies == nullptr) {
      std::string why = lookup.timed_out
                            ? "no answer within " + std::to_string(limit.count()) + " ms"
                            : std::string(lookup.error ? lookup.error->message : "no answer");
      if (lookup.error) g_error_free(lookup.error);
      return fail(std::move(why));
    }
    std::vector<std::string> out;
    for (gchar** p = lookup.proxies; *p != nullptr; ++p) out.emplace_back(*p);
    g_strfreev(lookup.proxies);
    return out;
  }

 private:
  // GLib's default resolver, made by the first lookup and kept: making it loads GIO's modules,
  // starts the desktop's settings store and reads the proxy settings (tens of milliseconds), which
  // start-up need not wait for. It is made before the lookup pushes its own main context, on a
  // sending thread that has none of its own, so that GNOME's resolver hears of changed settings
  // through the program's main loop (the global default context), not a lookup's short-lived one.
  GProxyResolver* made() {
    std::call_once(made_once_, [this] {
      resolver_ = G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
      environment_only_ = std::string_view(G_OBJECT_TYPE_NAME(resolver_)) == "GLibproxyResolver" &&
                          !libproxy_reads_a_desktop_setting();
    });
    return resolver_;
  }

  std::once_flag made_once_;
  GProxyResolver* resolver_ = nullptr;
  bool environment_only_ = false;
};

}  // namespace

std::shared_ptr<ProxyResolver> desktop_proxy_resolver() {
  static std::once_flag once;
  static std::shared_ptr<ProxyResolver> resolver;
  std::call_once(once, [] { resolver = std::make_shared<GioProxyResolver>(); });
  return resolver;
}

}  // namespace till::net
