/*
 * Reads and writes the tray-icon choice, a one-line file in the configuration folder.
 */
#include "app/core/tray_icon.hpp"

#include "app/core/tray_host.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"

namespace ovik::app {

bool read_tray_icon(const std::filesystem::path& config_dir) {
  auto text = read_setting(config_dir / "tray-icon");
  // The match is exact after trimming, so "Color" means monochrome.
  return !text || *text == "color";
}

bool tray_icon_colored() {
  auto dir = laptop::config_dir();
  // A configuration folder that cannot be found counts as coloured.
  return !dir || read_tray_icon(*dir);
}

laptop::Expected<void> write_tray_icon(const std::filesystem::path& config_dir, bool colored) {
  // The folder is created first, so the first write succeeds.
  OVIK_CHECK(laptop::create_dirs(config_dir));
  return laptop::write_file(config_dir / "tray-icon", colored ? "color" : "mono");
}

}  // namespace ovik::app
