#pragma once
// The application shell's own command bodies that need the running application.

#include <functional>
#include <string>
#include <vector>

#include "app/commands/host.hpp"
#include "laptop/error.hpp"

namespace ovik::app {

// Opens a web address with the desktop's opener; from an AppImage through
// `xdg-open` in a cleaned environment, waited for by a thread of its own.
void open_in_browser(Host& host, const std::string& url, std::function<void(Outcome)> done);

// `open_link`: only http and https addresses.
void open_link(Host& host, const std::string& url, std::function<void(Outcome)> done);

// `tray_icon_choose`: stores the choice, then changes the tray's image.
Outcome tray_icon_choose(Host& host, bool colored);

// `set_tray_labels`: the items take the labels in order, as far as both go.
Outcome set_tray_labels(const TrayItems& items, const std::vector<std::string>& labels);

// The tray's menu items in menu order, with their English texts.
struct TrayItem {
  std::string_view id;
  std::string_view text;
};
inline constexpr TrayItem kTrayItems[] = {
    {"open", "Open ovik"},
    {"terminal", "Terminal on the server"},
    {"external", "Open in an external terminal"},
    {"shot", "Send clipboard to the server"},
    {"quit", "Quit"},
};
inline constexpr std::string_view kTrayId = "main";

}  // namespace ovik::app
