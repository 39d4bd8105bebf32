/* A stand-in desktop panel for the end-to-end tests: owns org.kde.StatusNotifierWatcher on the
 * session bus (and says a host is there), waits for a status notifier item to register, and then
 * does what a user does in the panel. Before acting it prints the item's icon as a host would look
 * it up: "icon <theme path>/<icon name>.png".
 *   till_e2e_tray_host <label>      clicks the menu item with that label (com.canonical.dbusmenu)
 *   till_e2e_tray_host --activate   a left click on the icon (Activate)
 *   till_e2e_tray_host --secondary  a middle click on the icon (SecondaryActivate)
 *   till_e2e_tray_host --hold       prints "registered" and stays on the bus until SIGTERM
 * Exit code 0 when the item took the action, 1 otherwise. The watcher answers on a thread of its
 * own, so that the item can ask it questions while this program waits for the item's answers. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

static const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GMutex mu;
static GCond registered;
static char* item_bus;
static char* item_path;

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer d) {
  (void)c, (void)path, (void)iface, (void)d;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* arg;
    g_variant_get(params, "(&s)", &arg);
    g_mutex_lock(&mu);
    if (item_bus == NULL) {
      item_bus = g_strdup(arg[0] == '/' ? sender : arg);
      item_path = g_strdup(arg[0] == '/' ? arg : "/StatusNotifierItem");
      g_cond_signal(&registered);
    }
    g_mutex_unlock(&mu);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant* on_get(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                        const char* prop, GError** err, gpointer d) {
  (void)c, (void)sender, (void)path, (void)iface, (void)err, (void)d;
  if (strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const char* none[] = {NULL};
  return g_variant_new_strv(none, 0);
}

/* The watcher: its object and name live on this thread's own main context. */
static gpointer run_watcher(gpointer data) {
  GDBusConnection* bus = data;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               NULL, NULL, NULL, NULL);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop); /* until the program ends */
  return NULL;
}

static gboolean on_term(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

/* Depth-first search of a dbusmenu layout (ia{sv}av) for the label. */
static int find_label(GVariant* node, const char* label) {
  int id;
  GVariant* props;
  GVariant* children;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  int hit = -1;
  const char* text = NULL;
  if (g_variant_lookup(props, "label", "&s", &text) && strcmp(text, label) == 0) hit = id;
  for (gsize i = 0; hit < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    hit = find_label(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return hit;
}

/* A click on the icon: the item's method with the point (0, 0); 0 when the item answered. */
static int click(GDBusConnection* bus, const char* method) {
  GError* err = NULL;
  GVariant* done = g_dbus_connection_call_sync(
      bus, item_bus, item_path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0),
      NULL, G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &err);
  if (!done) {
    fprintf(stderr, "%s failed: %s\n", method, err->message);
    return 1;
  }
  g_variant_unref(done);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: till_e2e_tray_host <label> | --activate | --secondary | --hold\n");
    return 2;
  }
  GError* err = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &err);
  if (!bus) return 1;
  g_thread_new("watcher", run_watcher, bus);
  gint64 until = g_get_monotonic_time() + 15 * G_TIME_SPAN_SECOND;
  g_mutex_lock(&mu);
  while (item_bus == NULL && g_cond_wait_until(&registered, &mu, until)) {
  }
  g_mutex_unlock(&mu);
  if (item_bus == NULL) {
    fprintf(stderr, "no tray item registered\n");
    return 1;
  }
  const char* icon_props[2] = {"IconThemePath", "IconName"};
  char* icon[2] = {NULL, NULL};
  for (int i = 0; i < 2; ++i) {
    GVariant* value = g_dbus_connection_call_sync(
        bus, item_bus, item_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", icon_props[i]), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, NULL, NULL);
    if (value) {
      GVariant* inner;
      g_variant_get(value, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING))
        icon[i] = g_strdup(g_variant_get_string(inner, NULL));
      g_variant_unref(inner);
      g_variant_unref(value);
    }
  }
  printf("icon %s/%s.png\n", icon[0] ? icon[0] : "", icon[1] ? icon[1] : "");
  fflush(stdout);
  g_free(icon[0]);
  g_free(icon[1]);
  if (strcmp(argv[1], "--hold") == 0) {
    printf("registered\n");
    fflush(stdout);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGTERM, on_term, loop);
    g_main_loop_run(loop);
    return 0;
  }
  if (strcmp(argv[1], "--activate") == 0) return click(bus, "Activate");
  if (strcmp(argv[1], "--secondary") == 0) return click(bus, "SecondaryActivate");
  GVariant* menu = g_dbus_connection_call_sync(
      bus, item_bus, item_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &err);
  if (!menu) {
    fprintf(stderr, "no menu: %s\n", err->message);
    return 1;
  }
  GVariant* boxed;
  g_variant_get(menu, "(v)", &boxed);
  const char* menu_path = g_variant_get_string(boxed, NULL);
  GVariant* layout = NULL;
  int id = -1;
  for (int attempt = 0; attempt < 50 && id < 0; ++attempt) {
    const char* none[] = {NULL};
    layout = g_dbus_connection_call_sync(bus, item_bus, menu_path, "com.canonical.dbusmenu",
                                         "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                                         G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE,
                                         5000, NULL, &err);
    if (!layout) {
      fprintf(stderr, "no layout: %s\n", err->message);
      return 1;
    }
    GVariant* root = g_variant_get_child_value(layout, 1);
    id = find_label(root, argv[1]);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (id < 0) g_usleep(100000);
  }
  if (id < 0) {
    fprintf(stderr, "no item labelled %s\n", argv[1]);
    return 1;
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, item_bus, menu_path, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), NULL,
      G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &err);
  if (!r) {
    fprintf(stderr, "click failed: %s\n", err->message);
    return 1;
  }
  g_variant_unref(r);
  g_variant_unref(boxed);
  g_variant_unref(menu);
  return 0;
}
