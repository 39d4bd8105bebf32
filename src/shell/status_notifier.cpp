/*
 * Puts an icon and its menu on the session bus as two D-Bus objects and registers them with the
 * desktop's tray watcher. Name and watcher events may arrive in either order; both lead to
 * register_item, which sends its call once both are known. A good answer leads on to read_host,
 * and settle passes the outcome to the owner when it changes. The callbacks hold the raw address
 * of the Impl, so its destructor has to withdraw them, and a cancelled call's answer must return
 * before it uses that address.
 */
#include "shell/status_notifier.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string_view>
#include <vector>

#include "applog/applog.h"

namespace till::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before on_item_call runs, so the handler
// unpacks arguments without testing their types. A changed signature here needs the matching
// format string there, and a changed property type the matching value in on_item_property.
const char* const kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/>"
    "</method>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

const char* const kMenuXml =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<method name='GetLayout'><arg name='parentId' type='i' direction='in'/>"
    "<arg name='recursionDepth' type='i' direction='in'/>"
    "<arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='revision' type='u' direction='out'/>"
    "<arg name='layout' type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='properties' type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg name='id' type='i' direction='in'/>"
    "<arg name='name' type='s' direction='in'/>"
    "<arg name='value' type='v' direction='out'/></method>"
    "<method name='Event'><arg name='id' type='i' direction='in'/>"
    "<arg name='eventId' type='s' direction='in'/><arg name='data' type='v' direction='in'/>"
    "<arg name='timestamp' type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg name='events' type='a(isvu)' direction='in'/>"
    "<arg name='idErrors' type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg name='id' type='i' direction='in'/>"
    "<arg name='needUpdate' type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='updatesNeeded' type='ai' direction='out'/>"
    "<arg name='idErrors' type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg name='updatedProps' type='a(ia{sv})'/>"
    "<arg name='removedProps' type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg name='revision' type='u'/>"
    "<arg name='parent' type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg name='id' type='i'/>"
    "<arg name='timestamp' type='u'/></signal>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "</interface></node>";

// The menu protocol numbers its items: 0 is the root, entry i of kTrayMenu is i + 1. The menu
// never changes, so its layout keeps one revision.
constexpr int kRootId = 0;
// With three entries in kTrayMenu the valid ids run from 0 to 3.
constexpr int kLastId = static_cast<int>(std::size(kTrayMenu));
// Goes out with each GetLayout answer. Hosts compare revisions to tell whether their copy is
// stale, so a menu that could change would have to raise it.
constexpr guint32 kLayoutRevision = 1;
constexpr guint32 kMenuProtocolVersion = 3;

// The root counts as known. Code that indexes kTrayMenu with id - 1 must rule it out separately,
// or it would read entry -1.
bool known_id(int id) { return id >= kRootId && id <= kLastId; }

// A label marks its access key with "_": the text's own underscores are doubled.
std::string menu_label(std::string_view text) {
  std::string out;
  // "a_b" becomes "a__b", which a host draws as "a_b" with no access key.
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// One item's properties (a{sv}); names empty: all of them.
GVariant* item_properties(int id, const char* const* names) {
  // The list ends with a null pointer; a null list and a list whose first entry is null both let
  // any name through.
  auto wanted = [names](const char* name) {
    if (names == nullptr || names[0] == nullptr) return true;
    for (const char* const* n = names; *n != nullptr; ++n)
      if (g_strcmp0(*n, name) == 0) return true;
    return false;
  };
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The root carries a single property. Asking it for "label" gives an empty dictionary, which
  // GetProperty turns into an error.
  if (id == kRootId) {
    if (wanted("children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    // Needs an id from 1 to kLastId; the callers check with known_id or loop within that range.
    const std::string label = menu_label(kTrayMenu[id - 1].label);
    if (wanted("label"))
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
    if (wanted("enabled"))
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (wanted("visible"))
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  // The result is floating: a caller either hands it to an enclosing value through "@" or sinks
  // it, as GetProperty does.
  return g_variant_builder_end(&props);
}

// One node of the layout, (ia{sv}av), with its children down to depth levels (-1: all).
GVariant* layout_node(int id, int depth, const char* const* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Entries have no children of their own, so the recursion ends one level below the root. Depth 0
  // gives the root alone, depth 1 adds the entries, each built with depth 0, and -1 is passed down
  // unchanged.
  if (id == kRootId && depth != 0)
    for (int child = 1; child <= kLastId; ++child)
      g_variant_builder_add(&children, "v", layout_node(child, depth < 0 ? -1 : depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names),
                       g_variant_builder_end(&children));
}

// The icon as the item's pictures, a(iiay): ARGB32 in network byte order, at the sizes panels
// draw, none larger than the image itself. Empty when there is no image or it does not decode.
GVariant* icon_pixmaps(const std::string& png) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbuf* source = nullptr;
  if (!png.empty()) {
    // The loader must be closed before it is released, and closing is also what reports a
    // truncated image, so both results count before the picture is used.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* decoded = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the decoded picture. This makes a separate copy that outlives the loader and
    // has four bytes per pixel whatever the PNG held, which the loop below relies on.
    if (decoded != nullptr) source = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    g_object_unref(loader);
  }
  if (source != nullptr) {
    const int width = gdk_pixbuf_get_width(source);
    const int height = gdk_pixbuf_get_height(source);
    const int longest = std::max(width, height);
    // The usual panel sizes below the image's own, then the image's own (at most 256).
    const int largest = std::min(longest, 256);
    std::vector<int> targets;
    // Sizes must be strictly below the largest, so the last target is not a duplicate. A 100x50
    // image gives 16, 22, 24, 32, 48, 64 and 100; a 512x512 one gives the whole list and then 256;
    // a 16x16 one gives just 16.
    for (int size : {16, 22, 24, 32, 48, 64, 128})
      if (size < largest) targets.push_back(size);
    targets.push_back(largest);
    for (int target : targets) {
      // The longer side becomes the target and the other keeps the proportion: 100x50 at target 16
      // gives 16x8. Very thin images would round down to nothing, as 300x2 at 16 does (32 / 300 =
      // 0), hence the minimum of 1.
      const int w = std::max(1, width * target / longest);
      const int h = std::max(1, height * target / longest);
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, w, h, GDK_INTERP_BILINEAR);
      // A size that cannot be scaled, for instance for lack of memory, is left out and the others
      // still go in.
      if (scaled == nullptr) continue;
      const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
      // Rows may be padded, so the source is stepped by its stride, while the output is packed at
      // w * 4 bytes a row.
      const int stride = gdk_pixbuf_get_rowstride(scaled);
      std::string argb(static_cast<size_t>(w) * h * 4, '\0');
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const guchar* rgba = pixels + y * stride + x * 4;
          char* out = argb.data() + (static_cast<size_t>(y) * w + x) * 4;
          // Alpha moves from last to first: the bytes 01 02 03 FF (red, green, blue, alpha) go out
          // as FF 01 02 03. Writing single bytes gives network order on any machine.
          out[0] = static_cast<char>(rgba[3]);
          out[1] = static_cast<char>(rgba[0]);
          out[2] = static_cast<char>(rgba[1]);
          out[3] = static_cast<char>(rgba[2]);
        }
      g_variant_builder_add(
          &pixmaps, "(ii@ay)", w, h,
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
      g_object_unref(scaled);
    }
    g_object_unref(source);
  }
  // Sinking turns the floating value into a reference the caller owns; Impl keeps it for many
  // property reads and drops it in its destructor.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// False for a null error as well, since g_error_matches accepts one.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// The state behind one published item. Its address is the user data of the D-Bus callbacks, so it
// must not move once publish has registered them; it lives on the heap behind a unique_ptr for
// that reason. The item counts as shown when the watcher has taken it and a host is there to draw
// it.
struct StatusNotifierItem::Impl {
  GDBusConnection* bus = nullptr;
  TrayItemLook look;
  TrayItemCallbacks callbacks;
  std::string name;  // the well-known name asked for
  // Built once by publish and owned here; on_item_property hands out a further reference on each
  // read.
  GVariant* pixmaps = nullptr;
  // For this and the other ids, 0 means not set up, so the destructor undoes just the steps
  // publish reached.
  guint item_object = 0;
  guint menu_object = 0;
  guint own_id = 0;
  guint watch_id = 0;
  guint watcher_signals = 0;
  // Ends the calls to the current watcher: cancelled when the watcher goes or the item ends (a
  // cancelled call's answer touches nothing of the item).
  GCancellable* calls = g_cancellable_new();
  std::string service;  // what the watcher is given: the well-known name once owned
  std::string watcher;  // the watcher's unique name; empty while there is none
  // Whether the current watcher has accepted the current service name; a change of either one
  // resets it.
  bool registered = false;
  bool host = false;
  // Empty until the first outcome is known, which is different from a known false.
  std::optional<bool> shown;

  // Also runs when publish gives up halfway, with some ids still 0. The connection is released
  // last because the steps before it still use it.
  ~Impl() {
    // Answers to pending calls are delivered later, when this object is gone; the cancelled error
    // tells their handlers to leave the data pointer alone.
    g_cancellable_cancel(calls);
    g_object_unref(calls);
    if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus, watcher_signals);
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (own_id != 0) g_bus_unown_name(own_id);
    if (item_object != 0) g_dbus_connection_unregister_object(bus, item_object);
    if (menu_object != 0) g_dbus_connection_unregister_object(bus, menu_object);
    if (pixmaps != nullptr) g_variant_unref(pixmaps);
    if (bus != nullptr) g_object_unref(bus);
  }

  void settle(bool now) {
    // An empty optional equals neither true nor false, so the first outcome is reported even when
    // it is false. After that, repeats are dropped.
    if (shown == now) return;
    shown = now;
    if (callbacks.shown) callbacks.shown(now);
  }

  // Drops what was learnt from one watcher. The service name stays, as it belongs to the item, and
  // so does shown: the owner hears nothing until a caller settles on a new value.
  void forget_watcher() {
    g_cancellable_cancel(calls);
    g_object_unref(calls);
    // A cancelled GCancellable stays cancelled and would end the calls to the next watcher at
    // once, so a new one is needed.
    calls = g_cancellable_new();
    watcher.clear();
    registered = false;
    host = false;
  }

  // Registers with the watcher once there is one and the item has its name.
  void register_item() {
    // Whichever of the two arrives first stops here; the second one's handler calls again and gets
    // through.
    if (watcher.empty() || service.empty()) return;
    // Addressed to the watcher's unique name, so the call cannot reach a different process that
    // takes over the well-known name in the meantime. The -1 asks for the default timeout.
    g_dbus_connection_call(bus, watcher.c_str(), kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, calls, on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Must come before data is used: after a cancellation the Impl may already be destroyed.
    if (reply == nullptr && cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    if (reply == nullptr) {
      log_warn("tray",
               fmt::format("the desktop's tray did not take the tray icon: {}", error->message));
      g_error_free(error);
      // A refusal settles the matter without asking about hosts, and nothing is retried until the
      // name or the watcher changes.
      self->registered = false;
      self->settle(false);
      return;
    }
    g_variant_unref(reply);
    self->registered = true;
    // Nothing is reported yet, since a watcher can accept items while no host draws them;
    // on_host_read settles it.
    self->read_host();
  }

  // Asks the watcher whether a host shows its items; a watcher that cannot say is taken at its
  // word that it took the item.
  void read_host() {
    g_dbus_connection_call(
        bus, watcher.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, calls, on_host_read, this);
  }

  static void on_host_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // As in on_registered, a cancelled answer must leave before data is touched.
    if (reply == nullptr && cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    // Stays true when the call fails or the value is not a boolean, so a watcher without this
    // property still ends with the item reported as shown.
    bool host = true;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        host = g_variant_get_boolean(value) != FALSE;
      g_variant_unref(value);
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    self->host = host;
    // Registration is tested again because a name change may have reset it while this call was
    // under way.
    self->settle(self->registered && self->host);
  }

  // Replaces the unique name if on_name_lost had set that before, and registers again under the
  // new one. A repeat of the name already in use is ignored, which avoids a second registration.
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->service == name) return;
    self->service = name;
    self->registered = false;
    self->register_item();
  }

  // The name is taken (or the connection closed): the item goes on under its unique name.
  static void on_name_lost(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // GDBus passes a null connection when it has closed; there is no name to fall back on then,
    // and the handler returns. When another process holds the name, service becomes something like
    // ":1.42" and the item registers under that.
    const char* unique = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : nullptr;
    if (unique == nullptr || self->service == unique) return;
    self->service = unique;
    self->registered = false;
    self->register_item();
  }

  // GDBus gives the owner's unique name here, which later calls and the signal check rely on. The
  // old watcher's state is cleared first, so that its late answers cannot be mistaken for the new
  // one's.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->forget_watcher();
    self->watcher = owner;
    self->register_item();
  }

  // Also called soon after publish when no watcher is running, so the owner gets a definite false
  // instead of waiting.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->forget_watcher();
    self->settle(false);
  }

  // The watcher's news about hosts; signals from anyone but the current watcher are ignored.
  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* member, GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The subscription in publish names no sender, so the filter has to be here. The test for an
    // empty watcher comes first because a null sender is compared as an empty string and would
    // match. News before registration can be skipped, as on_registered asks for the host state
    // itself.
    if (self->watcher.empty() || self->watcher != (sender != nullptr ? sender : "") ||
        !self->registered)
      return;
    const std::string_view signal = member;
    if (signal == "StatusNotifierHostRegistered") {
      // One host is enough, so there is no need to ask the watcher.
      self->host = true;
      self->settle(true);
    } else if (signal == "StatusNotifierHostUnregistered") {
      self->read_host();  // another host may still be there
    }
  }

  // ---- org.kde.StatusNotifierItem ----
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = method;
    // The host reports its clicks as activations: the primary one is the left click, released;
    // the secondary one the middle click, which the icon's handler leaves alone.
    if (name == "Activate")
      on_tray_icon_event({TrayPointer::release, 1}, self->callbacks.actions.show_window);
    else if (name == "SecondaryActivate")
      on_tray_icon_event({TrayPointer::release, 2}, self->callbacks.actions.show_window);
    else if (name == "ProvideXdgActivationToken" && self->callbacks.activation_token) {
      // The token points into parameters and is valid only while this call is being handled.
      const gchar* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      self->callbacks.activation_token(token);
    } else if (name == "ContextMenu" && self->callbacks.context_menu) {
      // The position goes to the callback just as the host sent it.
      gint x = 0;
      gint y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      self->callbacks.context_menu(x, y);
    }
    // Scroll: the wheel over the icon does nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // GDBus takes over the returned value, so each branch gives either a new value or an added
  // reference. An error must be set whenever null is returned.
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const TrayItemLook& look = self->look;
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(look.id.c_str());
    if (name == "Title") return g_variant_new_string(look.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(look.icon_name.c_str());
    if (name == "IconThemePath") return g_variant_new_string(look.icon_theme_path.c_str());
    // The added reference is the one GDBus consumes; without it the first read would use up the
    // one the Impl owns.
    if (name == "IconPixmap") return g_variant_ref(self->pixmaps);
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // The four parts are icon name, pictures, title and text; the tooltip goes in as the title.
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           look.tooltip.c_str(), "");
    // False tells the host that a primary click should arrive as Activate and not simply open the
    // menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // ---- com.canonical.dbusmenu ----
  static void no_item(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  }

  // One event for an item; false when there is no such item.
  bool menu_event(int id, std::string_view event) {
    // True means that the id exists, not that something happened: the root and events other than
    // "clicked", such as "hovered", are accepted without effect. A click on id 2 runs the entry
    // kTrayMenu[1].
    if (!known_id(id)) return false;
    if (event == "clicked" && id != kRootId)
      on_tray_menu_event(kTrayMenu[id - 1].id, callbacks.actions);
    return true;
  }

  // Each path answers the invocation once, and that answer gives the invocation away, so the early
  // returns must not be followed by another one.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name = method;
    if (name == "GetLayout") {
      gint parent = 0;
      gint depth = 0;
      const gchar** names = nullptr;
      // "^a&s" allocates the array but borrows its strings from parameters, so g_free is right
      // below and g_strfreev would free memory that is not ours.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
      if (known_id(parent))
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout_node(parent, depth, names)));
      else
        no_item(invocation, parent);
      g_free(names);
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      const gchar** names = nullptr;
      g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      // Points into ids, which therefore has to stay referenced until the loops below are done.
      const gint32* wanted =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // An empty list asks for the whole menu, the root included.
      if (count == 0) {
        for (int id = kRootId; id <= kLastId; ++id)
          g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id, names));
      }
      // Unknown ids are left out of the answer without an error: a request for 1 and 99 gets the
      // properties of 1.
      for (gsize i = 0; i < count; ++i)
        if (known_id(wanted[i]))
          g_variant_builder_add(&out, "(i@a{sv})", wanted[i], item_properties(wanted[i], names));
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
      g_variant_unref(ids);
      g_free(names);
    } else if (name == "GetProperty") {
      gint id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (!known_id(id)) return no_item(invocation, id);
      // A one-name filter for item_properties, ended by the null it expects.
      const char* only[] = {property, nullptr};
      // Sunk so that the dictionary is owned here and can be released; the looked-up value has its
      // own reference and outlives it.
      GVariant* props = g_variant_ref_sink(item_properties(id, only));
      GVariant* value = g_variant_lookup_value(props, property, nullptr);
      g_variant_unref(props);
      if (value == nullptr)
        return g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "menu item %d has no property %s",
            id, property);
      // Wrapping the value takes a further reference, so the one from the lookup still has to be
      // dropped afterwards.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      // The two null pointers skip the event's data and timestamp, which have no bearing on the
      // menu.
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!self->menu_event(id, event)) return no_item(invocation, id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint id = 0;
      const gchar* event = nullptr;
      gsize total = 0;
      gsize failed = 0;
      // The events run in the order sent, and an unknown id does not stop the rest. Ids 1 and 99
      // run entry 1 and answer [99]; 99 alone is an error; an empty group answers with an empty
      // list.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        ++total;
        if (!self->menu_event(id, event)) {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(events);
      if (total > 0 && failed == total) {
        // The builder is not ended on this path, so its contents must be freed by hand.
        g_variant_builder_clear(&errors);
        return g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item among the events");
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (name == "AboutToShow") {
      gint id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (!known_id(id)) return no_item(invocation, id);
      // The layout is fixed, so a host has no need to fetch it again before opening the menu.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      GVariantIter* ids = nullptr;
      g_variant_get(parameters, "(ai)", &ids);
      // Stays empty for the same reason as the false in AboutToShow; unknown ids go into the
      // second list, so 1 and 99 give [] and [99].
      GVariantBuilder updates;
      GVariantBuilder errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint id = 0;
      while (g_variant_iter_next(ids, "i", &id))
        if (!known_id(id)) g_variant_builder_add(&errors, "i", id);
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates),
                                    g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  // The answers are constants, so the user data is not needed.
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(kMenuProtocolVersion);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the unique_ptr can delete an Impl only where that type is complete.
StatusNotifierItem::~StatusNotifierItem() = default;

std::optional<bool> StatusNotifierItem::shown() const { return impl_->shown; }
// Gives the name that was asked for, even when it was taken and the item runs under its unique
// name.
const std::string& StatusNotifierItem::bus_name() const { return impl_->name; }

// Success means that the objects are on the bus, not that the icon can be seen; that comes later
// through callbacks.shown. GDBus delivers the events in the main context that is the calling
// thread's default at this point, so that context has to be running.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::publish(
    GDBusConnection* bus, TrayItemLook look, TrayItemCallbacks callbacks) {
  if (bus == nullptr) return fail("there is no session bus");
  static std::atomic<unsigned> next_item{1};
  auto impl = std::make_unique<Impl>();
  impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  // The counter keeps several items of one process apart: process 4321 asks for
  // "org.kde.StatusNotifierItem-4321-1" first and "org.kde.StatusNotifierItem-4321-2" next.
  impl->name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item++);
  // Has to read the image before the next line moves look away.
  impl->pixmaps = icon_pixmaps(look.icon_png);
  impl->look = std::move(look);
  impl->callbacks = std::move(callbacks);
  // Remains valid after impl is moved into the returned item, since the move passes on the pointer
  // and leaves the object in place.
  Impl* self = impl.get();

  // Parsed on the first publish and shared by later items for the life of the process.
  static GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable item_vtable = {
      Impl::on_item_call, Impl::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {
      Impl::on_menu_call, Impl::on_menu_property, nullptr, {}};
  GError* error = nullptr;
  // The objects are exported before the name is requested and the watcher is watched, so a host
  // that learns of the item finds its properties and menu in place.
  self->item_object = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(item_info, kItemInterface), &item_vtable,
      self, nullptr, &error);
  if (self->item_object != 0)
    self->menu_object = g_dbus_connection_register_object(
        bus, kMenuPath, g_dbus_node_info_lookup_interface(menu_info, kMenuInterface), &menu_vtable,
        self, nullptr, &error);
  // Returning destroys impl, which takes the item object off the bus again if just the menu
  // failed. The message is copied before the error holding it is cleared.
  if (self->item_object == 0 || self->menu_object == 0) {
    std::string message = fmt::format("the tray item could not be published: {}",
                                      error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(std::move(message));
  }
  self->watcher_signals = g_dbus_connection_signal_subscribe(
      bus, nullptr, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      Impl::on_watcher_signal, self, nullptr);
  // Without queueing, a name that is already taken leads straight to on_name_lost and its fallback
  // instead of a wait for the other owner to leave.
  self->own_id =
      g_bus_own_name_on_connection(bus, self->name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   Impl::on_name_acquired, Impl::on_name_lost, self, nullptr);
  // GDBus reports the present state first, so one of the two handlers runs even if the watcher
  // never starts or stops.
  self->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  Impl::on_watcher_appeared,
                                                  Impl::on_watcher_vanished, self, nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

}  // namespace till::shell
