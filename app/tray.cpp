// The tray icon with its five-item menu, and its events.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "app/commands/shell.hpp"
#include "app/commands/table.hpp"
#include "app/core/threads.hpp"
#include "app/core/tray_icon.hpp"
#include "app/shell.hpp"
#include "context/context.hpp"
#include "sync/commands.hpp"

namespace ovik::app {

namespace {

// Decodes PNG bytes with a GdkPixbuf loader. It returns an icon only for 8-bit RGBA with alpha;
// any other format, or a failed decode, gives nullopt.
std::optional<webview::Icon> decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // close runs even when write failed, so the loader is always finished before it is freed; `ok`
  // requires both calls to succeed.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // The pixbuf belongs to the loader, so the g_object_unref of the loader at the end also frees
  // the pixels.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<webview::Icon> out;
  if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_n_channels(pixbuf) == 4) {
    webview::Icon icon;
    icon.width = gdk_pixbuf_get_width(pixbuf);
    icon.height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows can be padded out to `stride`, so only width*4 bytes of each row are copied. A
    // 44-pixel-wide image gives 176 bytes per row, and rgba ends up exactly width*height*4 bytes
    // long.
    for (int y = 0; y < icon.height; ++y)
      icon.rgba.insert(icon.rgba.end(), pixels + y * stride, pixels + y * stride + icon.width * 4);
    out = std::move(icon);
  }
  g_object_unref(loader);
  return out;
}

// Moves the text into a task run on the main thread, so worker threads never write to stderr
// themselves.
void print_line(std::string text) {
  webview::App::run_on_main([text = std::move(text)] { std::fprintf(stderr, "%s\n", text.c_str()); });
}

}  // namespace

// The colored choice uses the configured default icon. The monochrome one is decoded again on each
// call and can be nullopt when decoding fails.
std::optional<webview::Icon> tray_icon_image(const webview::App& app, bool colored) {
  if (colored) return app.config().default_icon;
  return decode_png(context::tray_mono_png());
}

// A missing tray gives false, not an error. An error from set_icon is passed through as its text;
// the image handed over can be empty.
std::expected<bool, std::string> AppHost::set_tray_image(std::string_view tray_id, bool colored) {
  webview::Tray* tray = app_.tray(tray_id);
  if (!tray) return false;
  if (auto set = tray->set_icon(tray_icon_image(app_, colored)); !set) return std::unexpected(set.error());
  return true;
}

// Adds one enabled menu entry per kTrayItems element. It registers TrayItems in the host state
// with one text setter per entry. Each setter looks the tray up by kTrayId when it is called, so
// calling one before the tray is built returns an error instead of failing. The setters keep a
// reference to `app`, so `app` must outlive them.
std::expected<void, std::string> build_tray(webview::App& app, Host& host) {
  webview::TrayConfig config;
  config.id = std::string(kTrayId);
  config.tooltip = "ovik";
  config.show_menu_on_left_click = false;
  auto items = std::make_shared<TrayItems>();
  for (const auto& item : kTrayItems) {
    config.menu.push_back(webview::TrayMenuItem{std::string(item.id), std::string(item.text), true});
    std::string id(item.id);
    items->items.push_back({id, [&app, id](std::string_view text) -> Outcome {
                              webview::Tray* tray = app.tray(kTrayId);
                              if (!tray) return std::unexpected(std::string("the tray is not built"));
                              return tray->set_item_text(id, text);
                            }});
  }
  host.states().manage(items);
  // icon_is_template is set only when an image was found, and only the monochrome image is marked
  // as a template.
  bool colored = tray_icon_colored();
  if (auto image = tray_icon_image(app, colored)) {
    config.icon = std::move(image);
    config.icon_is_template = !colored;
  }
  return app.build_tray(std::move(config));
}

// Picks an action by menu item id; ids not listed here are ignored. Both terminal entries only
// print the not-available text.
void on_tray_menu_event(webview::App& app, const webview::TrayMenuEvent& event) {
  if (event.id == "open") {
    show_main_window(app);
  } else if (event.id == "terminal") {
    std::fprintf(stderr, "ovik: terminal: %s\n", not_available("open_terminal").error().c_str());
  } else if (event.id == "external") {
    std::fprintf(stderr, "ovik: terminal: %s\n", not_available("open_external_terminal").error().c_str());
  } else if (event.id == "shot") {
    // The clipboard helpers and the push to the server take their time: off
    // the GUI thread, with the failure reported back on it.
    off_main([] {
      // Runs on the worker thread. A failure goes through print_line, so it is printed on the main
      // thread.
      auto sent = sync::shots_send();
      if (!sent) print_line("ovik: file sharing: " + sent.error().text());
    });
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

// Only the release of a left-button click shows the window; every other tray icon event is
// ignored.
void on_tray_icon_event(webview::App& app, const webview::TrayIconEvent& event) {
  if (event.kind == webview::TrayIconEvent::Kind::click && event.button == webview::TrayIconEvent::Button::left &&
      event.state == webview::TrayIconEvent::State::up)
    show_main_window(app);
}

}  // namespace ovik::app
