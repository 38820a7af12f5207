#pragma once
// The tray-icon choice: the file `tray-icon` holding "color" or "mono";
// missing means coloured, anything but "color" monochrome.

#include <filesystem>

#include "laptop/error.hpp"

namespace ovik::app {

// True for coloured; never fails.
bool read_tray_icon(const std::filesystem::path& config_dir);
// The same for the current user (an unknown home counts as coloured).
bool tray_icon_colored();
// Creates the folder and writes "color" or "mono".
laptop::Expected<void> write_tray_icon(const std::filesystem::path& config_dir, bool colored);

}  // namespace ovik::app
