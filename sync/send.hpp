#pragma once
// Sending files and clipboard images to the server's share folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/system.hpp"

namespace ovik::sync {

inline constexpr std::string_view kFileListLine =
    "wl-paste --no-newline --type text/uri-list 2>/dev/null || xclip -selection clipboard -t text/uri-list -o "
    "2>/dev/null";
inline constexpr std::string_view kClipboardLine = "wl-copy 2>/dev/null || xclip -selection clipboard";
// The image line for an image file path (quoted here).
std::string image_line(const std::filesystem::path& image);

// Copies the files into the share folder, pushes them and answers their server
// paths, one per line (also put on the clipboard).
laptop::Expected<std::string> send_files(laptop::System& system, const std::filesystem::path& home,
                                         laptop::Platform platform, const std::vector<std::string>& paths);
// Sends the clipboard's file list, or else its image as a PNG file.
laptop::Expected<std::string> send_clipboard(laptop::System& system, const std::filesystem::path& home,
                                             laptop::Platform platform);
// Flushes the share session and answers the server paths of `names`.
laptop::Expected<std::string> push_shared_files(laptop::System& system, const std::filesystem::path& home,
                                                laptop::Platform platform, const std::vector<std::string>& names);

// The local paths of a text/uri-list text, in order.
std::vector<std::string> clipboard_file_paths(std::string_view text);
std::optional<std::string> parse_uri_list_line(std::string_view line);

// The name a sent file gets: its last path component, or "file".
std::string sent_file_name(std::string_view path);

}  // namespace ovik::sync
