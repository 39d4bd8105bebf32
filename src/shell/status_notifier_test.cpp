// The tray's StatusNotifier item on a private session bus (a dbus-daemon of the test's own), met by
// a watcher and host of the test's own on another connection, as a desktop's panel meets it: it
// registers with the watcher and again with a restarted one, answers the clicks, and serves its
// menu through com.canonical.dbusmenu. Everything runs on the test's thread, whose main context
// dispatches both connections.
#include "shell/status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace till::shell {
namespace {

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

// An empty list of property names: every property.
const gchar* const kAll[] = {nullptr};

// Runs the test thread's main context until done() holds; false when it has not after 60 s (a
// limit for a broken item, not a wait for a slow one).
template <class Done>
bool run_until(Done done) {
  bool late = false;
  const guint limit = g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(limit);
  return done();
}

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(bus, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return bus;
}

// A method's answer: the value, or the error's text.
struct Answer {
  GVariant* value = nullptr;
  std::string error;
  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (value != nullptr) g_variant_unref(value);
  }
};

// Calls a method and runs the main context until it is answered (the item answers on this thread).
void call(GDBusConnection* bus, const std::string& to, const char* path, const char* interface,
          const char* method, GVariant* args, Answer& answer) {
  bool done = false;
  struct Wait {
    Answer* answer;
    bool* done;
  } wait{&answer, &done};
  g_dbus_connection_call(
      bus, to.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->answer->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) w->answer->error = error->message;
        g_clear_error(&error);
        *w->done = true;
      },
      &wait);
  run_until([&done] { return done; });
}

// A desktop panel's watcher, with its host in the same program, on a connection of its own:
// leaving the bus (the destructor) is the panel ending.
class FakeWatcher {
 public:
  FakeWatcher(const std::string& address, bool host) : host_(host) {
    bus_ = connect(address);
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(run_until([this] { return owned_; })) << "the watcher did not get its name";
  }
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // The services registered so far, in order.
  const std::vector<std::string>& registered() const { return registered_; }
  // How often a registered item asked whether a host is there.
  int host_reads() const { return host_reads_; }
  GDBusConnection* bus() const { return bus_; }

  // A host starts: the watcher says so.
  void host_starts() {
    host_ = true;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }

  // The item's property, read as a host reads it.
  GVariant* item_property(const char* name) {
    Answer answer;
    call(bus_, registered_.back(), StatusNotifierItem::kItemPath, "org.freedesktop.DBus.Properties",
         "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), answer);
    EXPECT_EQ(answer.error, "") << name;
    if (answer.value == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(answer.value, "(v)", &value);
    return value;
  }

  // Calls a method of the item (interface "item") or of its menu ("menu").
  void item_call(const char* method, GVariant* args, Answer& answer) {
    call(bus_, registered_.back(), StatusNotifierItem::kItemPath, "org.kde.StatusNotifierItem",
         method, args, answer);
  }
  void menu_call(const char* method, GVariant* args, Answer& answer) {
    call(bus_, registered_.back(), StatusNotifierItem::kMenuPath, "com.canonical.dbusmenu", method,
         args, answer);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      ++self->host_reads_;
      return g_variant_new_boolean(self->host_);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  bool host_ = true;
  int host_reads_ = 0;
  std::vector<std::string> registered_;
};

// A PNG of width × height pixels of one colour (RGBA).
std::string png_of(int width, int height, const guchar rgba[4]) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, (guint32{rgba[0]} << 24) | (guint32{rgba[1]} << 16) |
                              (guint32{rgba[2]} << 8) | rgba[3]);
  gchar* bytes = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr));
  std::string png(bytes, size);
  g_free(bytes);
  g_object_unref(pixbuf);
  return png;
}

// The labels of the layout's children, in order, and the root's "children-display".
struct Layout {
  std::string children_display;
  std::vector<std::pair<int, std::string>> items;  // id, label
};
Layout read_layout(GVariant* reply) {
  Layout out;
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* props = g_variant_get_child_value(root, 1);
  const gchar* display = nullptr;
  if (g_variant_lookup(props, "children-display", "&s", &display)) out.children_display = display;
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* child_props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &child_props, nullptr);
    const gchar* label = nullptr;
    out.items.emplace_back(id, g_variant_lookup(child_props, "label", "&s", &label) ? label : "");
    g_variant_unref(child_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(props);
  g_variant_unref(root);
  return out;
}

class TrayItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_daemon_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_daemon_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_daemon_);
    g_object_unref(bus_daemon_);
  }

  void SetUp() override { item_bus_ = connect(address()); }
  void TearDown() override {
    item_.reset();
    g_dbus_connection_close_sync(item_bus_, nullptr, nullptr);
    g_object_unref(item_bus_);
  }

  static std::string address() { return g_test_dbus_get_bus_address(bus_daemon_); }

  // Publishes the till's item; what it does is written to done_, what it reports to shown_.
  void publish(std::string icon_png = {}) {
    TrayItemLook look{"main",
                      "Velmor Касса",
                      std::string(texts::kTrayTooltip),
                      "kz.velmor.revor",
                      "/home/cashier/.cache/kz.velmor.revor/icons",
                      std::move(icon_png)};
    TrayItemCallbacks callbacks;
    callbacks.actions.show_window = [this] { done_.push_back("show window"); };
    callbacks.actions.emit = [this](std::string_view event, std::string payload) {
      done_.push_back("emit " + std::string(event) + " " + payload);
    };
    callbacks.context_menu = [this](int x, int y) {
      done_.push_back("menu at " + std::to_string(x) + "," + std::to_string(y));
    };
    callbacks.activation_token = [this](std::string token) { done_.push_back("token " + token); };
    callbacks.shown = [this](bool shown) { shown_.push_back(shown); };
    auto item = StatusNotifierItem::publish(item_bus_, std::move(look), std::move(callbacks));
    ASSERT_TRUE(item) << item.error();
    item_ = std::move(*item);
  }

  // Waits until the watcher has taken the item n times and a host shows it.
  ::testing::AssertionResult registered_with(FakeWatcher& watcher, size_t n = 1) {
    if (!run_until([&] { return watcher.registered().size() >= n && item_->shown() == true; }))
      return ::testing::AssertionFailure()
             << "registrations " << watcher.registered().size() << ", shown "
             << (item_->shown() ? (*item_->shown() ? "true" : "false") : "unknown");
    return ::testing::AssertionSuccess();
  }

  // The menu's layout as a host reads it first: everything from the root.
  Layout layout(FakeWatcher& watcher) {
    Answer answer;
    watcher.menu_call("GetLayout", g_variant_new("(ii^as)", 0, -1, kAll), answer);
    EXPECT_EQ(answer.error, "");
    return answer.value != nullptr ? read_layout(answer.value) : Layout{};
  }

  static GTestDBus* bus_daemon_;
  GDBusConnection* item_bus_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  std::vector<std::string> done_;
  std::vector<bool> shown_;
};

GTestDBus* TrayItemTest::bus_daemon_ = nullptr;

TEST_F(TrayItemTest, RegistersWithTheWatcherUnderItsNameAndCarriesTheTillsLook) {
  FakeWatcher watcher(address(), true);
  const guchar colour[4] = {0x11, 0x22, 0x33, 0x80};
  publish(png_of(40, 20, colour));
  ASSERT_TRUE(registered_with(watcher));
  EXPECT_EQ(watcher.registered().front(), item_->bus_name());
  EXPECT_TRUE(item_->bus_name().starts_with("org.kde.StatusNotifierItem-")) << item_->bus_name();
  EXPECT_EQ(shown_, std::vector<bool>{true});

  const std::pair<const char*, const char*> texts[] = {
      {"Id", "main"},
      {"Title", "Velmor Касса"},
      {"Category", "ApplicationStatus"},
      {"Status", "Active"},
      {"IconName", "kz.velmor.revor"},
      {"IconThemePath", "/home/cashier/.cache/kz.velmor.revor/icons"},
  };
  for (const auto& [name, text] : texts) {
    GVariant* value = watcher.item_property(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_STREQ(g_variant_get_string(value, nullptr), text) << name;
    g_variant_unref(value);
  }

  GVariant* menu = watcher.item_property("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(g_variant_is_of_type(menu, G_VARIANT_TYPE_OBJECT_PATH));
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), StatusNotifierItem::kMenuPath);
  g_variant_unref(menu);

  // Not a menu only: the host sends the left click to the item instead of opening the menu.
  GVariant* is_menu = watcher.item_property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* tooltip = watcher.item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Velmor Касса — печать работает в фоне");
  g_variant_unref(tooltip);

  // The pictures: the panel sizes below the image's own, then its own; ARGB, network order.
  GVariant* pixmaps = watcher.item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  std::vector<std::pair<int, int>> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint w = 0;
    gint h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    sizes.emplace_back(w, h);
    gsize n = 0;
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, static_cast<gsize>(w) * h * 4);
    EXPECT_EQ((std::vector<guchar>(argb, argb + 4)), (std::vector<guchar>{0x80, 0x11, 0x22, 0x33}))
        << w << "x" << h;
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes,
            (std::vector<std::pair<int, int>>{{16, 8}, {22, 11}, {24, 12}, {32, 16}, {40, 20}}));
}

TEST_F(TrayItemTest, TheLeftClickShowsTheWindowAndNoOtherClickDoes) {
  FakeWatcher watcher(address(), true);
  publish();
  ASSERT_TRUE(registered_with(watcher));
  struct Case {
    const char* method;
    GVariant* (*args)();
    std::vector<std::string> done;
  };
  const Case cases[] = {
      {"Activate", [] { return g_variant_new("(ii)", 10, 700); }, {"show window"}},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 700); }, {}},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, {}},
      {"ContextMenu", [] { return g_variant_new("(ii)", 10, 700); }, {"menu at 10,700"}},
      // A panel on Wayland hands over its activation token of the click before the click.
      {"ProvideXdgActivationToken",
       [] { return g_variant_new("(s)", "panel-click-42"); },
       {"token panel-click-42"}},
  };
  for (const Case& c : cases) {
    done_.clear();
    Answer answer;
    watcher.item_call(c.method, c.args(), answer);
    EXPECT_EQ(answer.error, "") << c.method;
    EXPECT_EQ(done_, c.done) << c.method;
  }
}

TEST_F(TrayItemTest, TheMenuHasItsTwoItemsAndItsClicksRunTheirActions) {
  FakeWatcher watcher(address(), true);
  publish();
  ASSERT_TRUE(registered_with(watcher));

  const Layout all = layout(watcher);
  EXPECT_EQ(all.children_display, "submenu");
  ASSERT_EQ(all.items.size(), 2u);
  EXPECT_EQ(all.items[0].second, "Открыть кассу");
  EXPECT_EQ(all.items[1].second, "Выйти из приложения");
  const int open = all.items[0].first;
  const int quit = all.items[1].first;

  {  // The root alone (depth 0) has no children; an unknown parent is an error.
    Answer root;
    watcher.menu_call("GetLayout", g_variant_new("(ii^as)", 0, 0, kAll), root);
    ASSERT_EQ(root.error, "");
    EXPECT_TRUE(read_layout(root.value).items.empty());
    Answer unknown;
    watcher.menu_call("GetLayout", g_variant_new("(ii^as)", 99, -1, kAll), unknown);
    EXPECT_NE(unknown.error, "");
  }
  {  // A host that reads the items' properties by group gets the same texts, enabled.
    Answer group;
    const gint32 ids[] = {quit, open};
    watcher.menu_call(
        "GetGroupProperties",
        g_variant_new("(@ai^as)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                      kAll),
        group);
    ASSERT_EQ(group.error, "");
    GVariant* list = g_variant_get_child_value(group.value, 0);
    ASSERT_EQ(g_variant_n_children(list), 2u);
    gint id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(list, 0, "(i@a{sv})", &id, &props);
    EXPECT_EQ(id, quit);
    const gchar* label = nullptr;
    gboolean enabled = FALSE;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_STREQ(label, "Выйти из приложения");
    EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled) && enabled);
    g_variant_unref(props);
    g_variant_unref(list);
  }
  {  // The menu's own properties: protocol version 3.
    Answer version;
    call(watcher.bus(), watcher.registered().back(), StatusNotifierItem::kMenuPath,
         "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), version);
    ASSERT_EQ(version.error, "");
    GVariant* value = nullptr;
    g_variant_get(version.value, "(v)", &value);
    EXPECT_EQ(g_variant_get_uint32(value), 3u);
    g_variant_unref(value);
  }

  struct Case {
    const char* name;
    int id;
    const char* event;
    bool answered;
    std::vector<std::string> done;
  };
  const Case cases[] = {
      {"open clicked", open, "clicked", true, {"show window"}},
      {"quit clicked", quit, "clicked", true, {"show window", "emit tray:quit-requested null"}},
      {"quit hovered", quit, "hovered", true, {}},
      {"menu opened", 0, "opened", true, {}},
      {"unknown item", 99, "clicked", false, {}},
  };
  for (const Case& c : cases) {
    done_.clear();
    Answer answer;
    watcher.menu_call("Event", g_variant_new("(isvu)", c.id, c.event, g_variant_new_int32(0), 0u),
                      answer);
    EXPECT_EQ(answer.error.empty(), c.answered) << c.name << ": " << answer.error;
    EXPECT_EQ(done_, c.done) << c.name;
  }

  // Hosts that send events in groups: the quit click runs, the unknown item is named back.
  done_.clear();
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", quit, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 99, "clicked", g_variant_new_int32(0), 0u);
  Answer group;
  watcher.menu_call("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&events)),
                    group);
  ASSERT_EQ(group.error, "");
  GVariant* errors = g_variant_get_child_value(group.value, 0);
  gsize n = 0;
  const auto* failed = static_cast<const gint32*>(g_variant_get_fixed_array(errors, &n, 4));
  EXPECT_EQ(std::vector<gint32>(failed, failed + n), std::vector<gint32>{99});
  g_variant_unref(errors);
  EXPECT_EQ(done_, (std::vector<std::string>{"show window", "emit tray:quit-requested null"}));
}

TEST_F(TrayItemTest, RegistersAgainWhenTheWatcherRestartsAndSaysWhenNoHostShowsIt) {
  publish();
  // No panel yet: the item says at once that nobody shows it (the older icon's turn).
  ASSERT_TRUE(run_until([this] { return item_->shown().has_value(); }));
  EXPECT_EQ(shown_, std::vector<bool>{false});

  auto watcher = std::make_unique<FakeWatcher>(address(), true);
  ASSERT_TRUE(registered_with(*watcher));
  EXPECT_EQ(shown_, (std::vector<bool>{false, true}));

  // The panel ends: nobody shows the item.
  watcher.reset();
  ASSERT_TRUE(run_until([this] { return item_->shown() == false; }));
  EXPECT_EQ(shown_, (std::vector<bool>{false, true, false}));

  // It restarts: the item registers with the new watcher and answers its clicks.
  watcher = std::make_unique<FakeWatcher>(address(), true);
  ASSERT_TRUE(registered_with(*watcher));
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{item_->bus_name()});
  EXPECT_EQ(shown_, (std::vector<bool>{false, true, false, true}));
  done_.clear();
  Answer answer;
  watcher->item_call("Activate", g_variant_new("(ii)", 0, 0), answer);
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(done_, std::vector<std::string>{"show window"});
  watcher.reset();

  // A watcher without a host takes the item but shows it nowhere, until a host starts.
  shown_.clear();
  ASSERT_TRUE(run_until([this] { return item_->shown() == false; }));
  FakeWatcher lonely(address(), false);
  ASSERT_TRUE(run_until([&] { return lonely.host_reads() == 1; }));
  GVariant* id = lonely.item_property("Id");  // the item has had the answer by its reply
  g_variant_unref(id);
  EXPECT_EQ(item_->shown(), false);
  lonely.host_starts();
  ASSERT_TRUE(run_until([this] { return item_->shown() == true; }));
  EXPECT_EQ(shown_, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace till::shell
