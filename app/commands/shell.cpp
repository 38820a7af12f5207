/*
 * Holds the command bodies that act through the Host: opening web addresses, choosing the tray
 * icon and relabelling the tray items, each reporting through an Outcome.
 */
#include "app/commands/shell.hpp"

#include <fmt/format.h>

#include "app/core/about.hpp"
#include "app/core/desktop.hpp"
#include "app/core/threads.hpp"
#include "app/core/tray_icon.hpp"
#include "laptop/config.hpp"
#include "laptop/system.hpp"

namespace ovik::app {

void open_in_browser(Host& host, const std::string& url, std::function<void(Outcome)> done) {
  if (!running_appimage()) {
    host.open_url(url, std::move(done));
    return;
  }
  // Inside an AppImage the opener plugin is bypassed; the child inherits the three standard
  // streams.
  laptop::Command command = laptop::clean_command("xdg-open");
  command.arg(url);
  auto child = laptop::spawn(command, laptop::Stdio::inherit, laptop::Stdio::inherit, laptop::Stdio::inherit);
  if (!child) {
    done(std::unexpected(fmt::format("cannot open the browser: {}", child.error().text())));
    return;
  }
  pid_t pid = child->pid;
  // done is called as soon as the spawn succeeds, not when the browser exits; a worker thread
  // reaps the child.
  off_main([pid] { (void)laptop::wait_child(pid); });
  done({});
}

void open_link(Host& host, const std::string& url, std::function<void(Outcome)> done) {
  if (auto refused = refuse_link(url)) {
    done(std::unexpected(*refused));
    return;
  }
  open_in_browser(host, url, std::move(done));
}

Outcome tray_icon_choose(Host& host, bool colored) {
  auto dir = laptop::config_dir();
  if (!dir) return std::unexpected(dir.error().text());
  // The choice is written to the configuration first, so a failure there leaves the tray image
  // unchanged. Only an error from set_tray_image fails the call; a false answer (no such tray)
  // still counts as success.
  if (auto written = write_tray_icon(*dir, colored); !written) return std::unexpected(written.error().text());
  auto changed = host.set_tray_image(kTrayId, colored);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Outcome set_tray_labels(const TrayItems& items, const std::vector<std::string>& labels) {
  for (std::size_t i = 0; i < items.items.size() && i < labels.size(); ++i) {
    auto set = items.items[i].set_text(labels[i]);
    // Stops at the first failure, and the items before it keep their new text. Extra labels or
    // extra items are ignored.
    if (!set) return set;
  }
  return {};
}

}  // namespace ovik::app
