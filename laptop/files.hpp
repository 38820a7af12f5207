#pragma once
// Small-file helpers shared by the subsystems: whole-file reads and writes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "laptop/error.hpp"

namespace ovik::laptop {

// The whole file; a missing file is the os error ENOENT (see is_not_found).
Expected<std::string> read_file(const std::filesystem::path& path);
// Creates or truncates the file with ordinary permissions.
Expected<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// Creates or truncates a file only the user may read, never following a link;
// the mode is right from the start.
Expected<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Writes a temporary file beside `path` with `mode`, then renames it into place.
Expected<void> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
// Removes a file; a missing one is no error.
Expected<void> remove_file(const std::filesystem::path& path);
// Creates a folder with its parents.
Expected<void> create_dirs(const std::filesystem::path& path);

}  // namespace ovik::laptop
