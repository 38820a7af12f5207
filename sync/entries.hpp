#pragma once
// Walking one folder's entries by their own metadata, links not followed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <type_traits>

namespace ovik::sync {

// Calls `each(dfd, name, st)` with the lstat of every entry of `folder`;
// "." and "..", and entries that cannot be read, are skipped, as is a folder
// that cannot be opened. When `each` answers a bool, false stops the walk and
// each_entry answers false.
template <class F>
bool each_entry(const std::filesystem::path& folder, F each) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return true;
  int dfd = ::dirfd(dir);
  bool going = true;
  while (going) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if constexpr (std::is_same_v<std::invoke_result_t<F, int, const char*, const struct stat&>, bool>) {
      going = each(dfd, entry->d_name, st);
    } else {
      each(dfd, entry->d_name, st);
    }
  }
  ::closedir(dir);
  return going;
}

}  // namespace ovik::sync
