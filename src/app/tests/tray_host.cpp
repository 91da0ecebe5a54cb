// A small stand-in of a desktop's session services for the window tests. On the session bus it owns
// "org.kde.StatusNotifierWatcher", takes the items that register and counts itself as the host that shows
// them, as a desktop panel's tray does; and it owns "org.freedesktop.Notifications" and takes notifications.
// It writes one line to standard output for each: "item <service><object path>", "notify <summary>|<body>";
// "ready" once both names are owned. It runs until it is killed.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before the handlers run: an undeclared
// method or wrong argument types get an error reply, so the handlers can unpack their arguments
// without checking types.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr const char* NOTIFICATIONS = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Names acquired so far, from 0 to 2. It needs no lock, because the callbacks run on the one main
// loop.
int owned = 0;

// Registered items in order of arrival, as sent back by the property getter. Nothing is removed,
// and an item that registers twice is listed twice.
std::vector<std::string> items;

// Handles both watcher methods. Registering a host only gets the empty reply, since the property
// already reports a host as present.
void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* given = nullptr;
        // The & borrows the string from args instead of copying it, so it must not be freed and
        // lasts only as long as args.
        g_variant_get(args, "(&s)", &given);
        // An item names its object path (its service is the sender) or its own bus name.
        std::string item = given != nullptr && given[0] == '/' ? std::string(sender) + given : std::string(given ? given : "");
        // For example, "/StatusNotifierItem" from sender ":1.42" is kept as
        // ":1.42/StatusNotifierItem", while "org.example.Item" is kept as given, without a path.
        items.push_back(item);
        std::printf("item %s\n", item.c_str());
        // Standard output to a pipe is buffered in blocks. Without the flush a waiting reader
        // would not see the line, and killing the process would lose it.
        std::fflush(stdout);
        // A null destination broadcasts the signal to everyone listening. The call takes over the
        // floating variant, so nothing is released here.
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    }
    // A null value is sent as an empty tuple, which suits methods without output arguments. The
    // call also consumes the invocation, so each path must reach it exactly once.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The method name needs no check, because Notify is the only method its interface declares.
void on_notify(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
               GDBusMethodInvocation* invocation, gpointer) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The three null pointers skip the actions, the hints and the timeout. The format must still
    // name their types, since it has to match the whole tuple.
    g_variant_get(args, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
    std::printf("notify %s|%s\n", summary, body);
    std::fflush(stdout);
    // Each notification gets the id 1, whatever id the caller asked to replace.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

// Properties are told apart by name, and the one left over, RegisteredStatusNotifierItems, falls
// through to the list. The returned variant must have the type declared in the description.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder list;
    // Giving the type up front lets an empty list still end as a valid array of strings.
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error != nullptr ? error->message : "");
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
    // The slot for writing properties is null because the properties are declared read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    // Both objects are registered before their names are requested, so a client that sees a name
    // appear can call it at once. A return of 0 means failure, as valid registration ids are above
    // zero.
    if (g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                          &error) == 0) {
        std::fprintf(stderr, "cannot register the watcher: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* notifications = g_dbus_node_info_new_for_xml(NOTIFICATIONS, &error);
    static const GDBusInterfaceVTable notify_vtable = {on_notify, nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", notifications->interfaces[0],
                                          &notify_vtable, nullptr, nullptr, &error) == 0) {
        std::fprintf(stderr, "cannot register the notifications: %s\n", error->message);
        return 1;
    }
    // Created before the names are requested, because the callback for a lost name receives it as
    // its data.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"}) {
        g_bus_own_name_on_connection(
            bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer) {
                // The first name makes the count 1 and prints nothing. The second makes it 2 and
                // prints "ready", in whichever order they arrive.
                if (++owned < 2) return;
                std::printf("ready\n");
                std::fflush(stdout);
            },
            [](GDBusConnection*, const char*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop,
            nullptr);
    }
    // The callbacks above are dispatched from here. Failing to get a name, losing one later or
    // losing the bus connection ends the loop, and the process then exits with 0.
    g_main_loop_run(loop);
    return 0;
}
