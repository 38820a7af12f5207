// The tray item: a StatusNotifierItem served over GDBus, with its menu exported
// by libdbusmenu-glib. Hosts call Activate on a left click (unless the item is a
// menu), so a click reaches the application, and the tooltip is ours to set.

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

// Only this single interface is registered. Every property is read-only and served by on_property,
// and methods go to on_method. The signals are declared so that emit can send NewIcon and
// NewToolTip.
constexpr const char* item_xml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// The Menu property points hosts at menu_path, where the dbusmenu server exports the menu.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// The counter is atomic, so each tray built in this process gets its own number. Together with the
// pid it gives a unique bus name, for example "org.kde.StatusNotifierItem-4242-2" for the second
// tray in process 4242.
std::atomic<int> tray_counter{0};

class SniTray final : public Tray {
 public:
  SniTray(AppImpl& app, TrayConfig config) : app_(app), config_(std::move(config)) {}

  // Each handle is guarded by its zero or null value, so a start that failed partway releases only
  // what it got. The object is unregistered before the bus reference is dropped.
  ~SniTray() override {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (owner_) g_bus_unown_name(owner_);
    if (watch_) g_bus_unwatch_name(watch_);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (bus_) g_object_unref(bus_);
  }

  // The order matters. The item object and its menu exist before the name is owned and before the
  // watcher is asked to register it, so a host that reacts at once can read every property. this
  // is the user data of every callback, so the tray must stay at one address, which the unique_ptr
  // from make_tray gives it.
  std::expected<void, std::string> start() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) return fail("cannot reach the session bus", error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, &error);
    if (!node) return fail("bad tray interface", error);
    // The vtable is static because GDBus keeps a pointer to it for as long as the registration
    // lasts. It has no property setter, since every property is read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable, this, nullptr,
                                                      &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return fail("cannot export the tray item", error);

    server_ = dbusmenu_server_new(menu_path);
    root_ = dbusmenu_menuitem_new();
    for (const auto& item : config_.menu) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // The item id rides on the menu item itself and is freed with it, so on_item_activated can
      // find it without searching items_.
      g_object_set_data_full(G_OBJECT(mi), "ovik-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      dbusmenu_menuitem_child_append(root_, mi);
      items_.emplace_back(item.id, mi);
      // This drops only the local reference. The pointers kept in items_ rely on root_ still
      // holding its children.
      g_object_unref(mi);
    }
    dbusmenu_server_set_root(server_, root_);

    // This is the name the watcher is told about in on_watcher.
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++tray_counter);
    owner_ = g_bus_own_name_on_connection(bus_, service_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          this, nullptr);
    // The name-appeared callback fires when the watcher is present or appears later, so the item
    // registers again after a watcher restart. Nothing happens when the watcher vanishes.
    watch_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr,
                                            this, nullptr);
    // Success means the item is exported. Registration with the watcher happens asynchronously and
    // may never happen if no watcher is running.
    return {};
  }

  const std::string& id() const override { return config_.id; }

  bool has_item(std::string_view item_id) const override {
    for (const auto& [id, mi] : items_)
      if (id == item_id) return true;
    return false;
  }

  // This is a linear search. With duplicate ids, only the first matching item changes.
  std::expected<void, std::string> set_item_text(std::string_view item_id, std::string_view text) override {
    for (const auto& [id, mi] : items_) {
      if (id == item_id) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, std::string(text).c_str());
        return {};
      }
    }
    return std::unexpected("no menu item with the id `" + std::string(item_id) + "`");
  }

  // The pixel buffer must hold exactly width × height × 4 bytes: a 16×16 icon needs 1024. nullopt
  // clears the icon, so IconPixmap becomes an empty array. NewIcon makes hosts read it again.
  std::expected<void, std::string> set_icon(std::optional<Icon> icon) override {
    if (icon && icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4)
      return std::unexpected(std::string("the tray image's pixels do not match its size"));
    config_.icon = std::move(icon);
    emit("NewIcon");
    return {};
  }

  // Hosts pick up the new text by reading ToolTip again after NewToolTip.
  void set_tooltip(std::string_view text) override {
    config_.tooltip = text;
    emit("NewToolTip");
  }

 private:
  // Frees the GError and formats the text as "what: message", or just "what" when there is no
  // GError.
  static std::expected<void, std::string> fail(const std::string& what, GError* error) {
    std::string text = what + (error ? std::string(": ") + error->message : "");
    if (error) g_error_free(error);
    return std::unexpected(text);
  }

  // A null destination broadcasts the argument-less signal to every listener on the bus.
  void emit(const char* signal) {
    if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, item_path, "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
  }

  // Each pixel is reordered from RGBA to ARGB: r,g,b,a becomes a,r,g,b, so (255,0,0,128) turns
  // into (128,255,0,0). With no icon, the result is an empty array.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (config_.icon) {
      const auto& icon = *config_.icon;
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(icon.rgba.size());
      for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        argb[i] = icon.rgba[i + 3];
        argb[i + 1] = icon.rgba[i];
        argb[i + 2] = icon.rgba[i + 1];
        argb[i + 3] = icon.rgba[i + 2];
      }
      // g_variant_new_fixed_array copies the bytes, so argb may go out of scope when this returns.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // Values are built fresh on each read, so a change to config_ shows up on the host's next read.
  // Overlay and attention icons are always empty.
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view p(name);
    const auto& c = self->config_;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(c.id.c_str());
    if (p == "Title") return g_variant_new_string(self->app_.config.name.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // The ToolTip layout is icon name, icon pixmaps, title, description. The tooltip text goes in
    // as the title, with no icon and no description.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           c.tooltip.c_str(), "");
    // When this is true, hosts open the menu on a left click instead of calling Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(c.show_menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  // A host call reports only a finished click, so the handler is called twice, once with down and
  // once with up. Nothing is sent if no handler is set.
  void icon_event(TrayIconEvent::Button button) {
    if (!app_.tray_icon_handler) return;
    for (auto state : {TrayIconEvent::State::down, TrayIconEvent::State::up}) {
      TrayIconEvent e{TrayIconEvent::Kind::click, button, state, config_.id};
      app_.tray_icon_handler(*app_.app, e);
    }
  }

  // The empty reply goes out first, so the host is not kept waiting on the application's handler.
  // Activate maps to left, SecondaryActivate to middle and ContextMenu to right. Scroll is
  // acknowledged and otherwise ignored.
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string_view m(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") self->icon_event(TrayIconEvent::Button::left);
    else if (m == "SecondaryActivate") self->icon_event(TrayIconEvent::Button::middle);
    else if (m == "ContextMenu") self->icon_event(TrayIconEvent::Button::right);
  }

  // Reads the id stored in start and passes it to the menu handler, if one is set.
  static void on_item_activated(DbusmenuMenuitem* mi, guint, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "ovik-id"));
    if (id && self->app_.tray_menu_handler) self->app_.tray_menu_handler(*self->app_.app, TrayMenuEvent{id});
  }

  // Registration is sent without waiting for a reply or checking its result.
  static void on_watcher(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  // Held by reference, so the AppImpl must outlive the tray.
  AppImpl& app_;
  TrayConfig config_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<std::pair<std::string, DbusmenuMenuitem*>> items_;
  std::string service_;
};

}  // namespace

// On failure this returns null and puts the reason in error. A tray that started only partly is
// destroyed here, releasing whatever it had acquired.
std::unique_ptr<Tray> make_tray(AppImpl& app, TrayConfig config, std::string& error) {
  // Building the tray is refused off the main thread.
  if (!App::on_main_thread()) {
    error = "the tray is built on the main thread";
    return nullptr;
  }
  auto tray = std::make_unique<SniTray>(app, std::move(config));
  auto started = tray->start();
  if (!started) {
    error = started.error();
    return nullptr;
  }
  return tray;
}

}  // namespace ovik::webview
