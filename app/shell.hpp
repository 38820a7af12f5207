#pragma once
// The GTK side of the application shell: start-up, the setup hook, the tray,
// window events, and the Host the command bodies use.

#include <optional>
#include <string>
#include <vector>

#include "app/commands/host.hpp"
#include "webview/app.hpp"

namespace ovik::app {

// The process entry's whole work; answers the exit status.
int run_app(int argc, char** argv);

// The Host over the webview framework.
class AppHost final : public Host {
 public:
  explicit AppHost(webview::App& app) : app_(app) {}
  void open_url(const std::string& url, std::function<void(Outcome)> done) override;
  std::expected<bool, std::string> set_tray_image(std::string_view tray_id, bool colored) override;
  webview::App& app() { return app_; }

 private:
  webview::App& app_;
};

// Shows the window "main" and gives it the focus; from any thread.
void show_main_window(webview::App& app);

// The tray (setup hook step) and its two event handlers.
std::expected<void, std::string> build_tray(webview::App& app, Host& host);
void on_tray_menu_event(webview::App& app, const webview::TrayMenuEvent& event);
void on_tray_icon_event(webview::App& app, const webview::TrayIconEvent& event);
// The image for a tray-icon choice, or none.
std::optional<webview::Icon> tray_icon_image(const webview::App& app, bool colored);

void window_event_handler(webview::App& app, webview::WindowEvent& event);

}  // namespace ovik::app
