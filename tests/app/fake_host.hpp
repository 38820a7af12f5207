#pragma once
// A Host for the command tests: records opened addresses and tray changes.

#include <optional>
#include <string>
#include <vector>

#include "app/commands/host.hpp"

namespace ovik::app::test {

class FakeHost : public Host {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  bool has_tray = false;
  std::vector<bool> tray_images;
  std::optional<std::string> image_error;

  void open_url(const std::string& url, std::function<void(Outcome)> done) override {
    opened.push_back(url);
    if (open_error) done(std::unexpected(*open_error));
    else done({});
  }
  std::expected<bool, std::string> set_tray_image(std::string_view tray_id, bool colored) override {
    if (!has_tray || tray_id != "main") return false;
    if (image_error) return std::unexpected(*image_error);
    tray_images.push_back(colored);
    return true;
  }

  // Registers the three pieces of managed state the commands may take.
  void manage_all() {
    states().manage(std::make_shared<GotifyStatus>());
    states().manage(std::make_shared<Sessions>());
    states().manage(std::make_shared<TrayItems>());
  }
};

}  // namespace ovik::app::test
