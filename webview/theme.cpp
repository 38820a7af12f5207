// Light and dark: the desktop's colour-scheme setting from the settings portal,
// followed live, so that the pages' prefers-color-scheme matches it.

#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_iface = "org.freedesktop.portal.Settings";

// 1 = prefer dark, 2 = prefer light, 0 = no preference.
std::optional<bool> dark_from(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!value) return std::nullopt;
  std::optional<bool> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value) == 1;
  g_variant_unref(value);
  return out;
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                gpointer data) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == "org.freedesktop.appearance" && std::string_view(key) == "color-scheme") {
    if (auto dark = dark_from(value)) static_cast<AppImpl*>(data)->apply_dark(*dark);
  } else if (value) {
    g_variant_unref(value);
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  if (auto dark = dark_from(value)) static_cast<AppImpl*>(data)->apply_dark(*dark);
}

}  // namespace

void AppImpl::apply_dark(bool prefer_dark) {
  dark = prefer_dark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", prefer_dark ? TRUE : FALSE, nullptr);
}

void AppImpl::follow_colour_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, portal_name, settings_iface, "SettingChanged", portal_path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
  // Read answers the value wrapped twice; it is the oldest and most widely served method.
  g_dbus_connection_call(bus, portal_name, portal_path, settings_iface, "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, this);
  // The connection stays referenced for the signal subscription's life, the process's.
}

}  // namespace ovik::webview
