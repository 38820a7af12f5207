/*
 * Reads and derives the sharing settings kept as small files in the configuration directory under
 * home. sharing_enabled only tests whether the off file exists, and keep_days reads its file
 * through parse_keep_days with kDefaultKeepDays as fallback. share_folder_name prefers the stored
 * folder name, refusing one that fails is_safe_share_folder_name, and otherwise derives one from
 * hostname output with folder_name_from_host and writes it back, so later calls reuse it.
 */
#include "sync/settings.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "sync/sync.hpp"

namespace ovik::sync {

namespace fs = std::filesystem;

fs::path sharing_off_file(const fs::path& home) { return laptop::config_dir_in(home) / "shots-off"; }
fs::path keep_days_file(const fs::path& home) { return laptop::config_dir_in(home) / "share-keep-days"; }
fs::path share_folder_file(const fs::path& home) { return laptop::config_dir_in(home) / "shots-folder"; }

// Any stat failure, not only a missing file, counts as sharing on.
bool sharing_enabled(const fs::path& home) {
  struct stat st {};
  return ::stat(sharing_off_file(home).c_str(), &st) != 0;
}

// Surrounding space is trimmed and one "+" allowed, so " +30 " gives 30; a bare sign, "-", inner
// spaces or a value over UINT32_MAX give nothing. The bound is checked after each digit in 64
// bits, so no value wraps.
std::optional<std::uint32_t> parse_keep_days(std::string_view text) {
  text = laptop::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A missing file and an unparsable one both give the default of 7.
std::uint32_t keep_days(const fs::path& home) {
  auto bytes = laptop::read_file(keep_days_file(home));
  if (!bytes) return kDefaultKeepDays;
  return parse_keep_days(*bytes).value_or(kDefaultKeepDays);
}

bool is_safe_share_folder_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only the first label counts: " My_Host.lan" becomes "My_Host", then "my-host", as letters are
// lowered and each run of other characters gives one "-". A separator is never leading and
// trailing ones are stripped; a host with nothing usable gives "laptop".
std::string folder_name_from_host(std::string_view host) {
  host = laptop::trim(host);
  host = host.substr(0, host.find('.'));
  std::string name;
  auto separator = [&] {
    if (!name.empty() && !name.ends_with('-')) name += '-';
  };
  for (std::size_t i = 0; i < host.size();) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += static_cast<char>(c);
      else separator();
      ++i;
      continue;
    }
    // Only two characters lower-case into ASCII letters: KELVIN SIGN to "k",
    // and CAPITAL I WITH DOT to "i" and a combining dot (a separator). Every
    // other non-ASCII character stays non-ASCII and becomes a separator.
    std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // The lead byte gives the UTF-8 length; a stray continuation byte counts as one, and substr
    // clips a sequence cut short at the end.
    std::string_view ch = host.substr(i, n);
    if (ch == "\xE2\x84\xAA") {
      name += 'k';
    } else if (ch == "\xC4\xB0") {
      name += 'i';
      separator();
    } else {
      separator();
    }
    i += n;
  }
  while (name.ends_with('-')) name.pop_back();
  return name.empty() ? std::string("laptop") : name;
}

// A blank stored file falls through to the derivation; an unsafe stored name is an error and is
// not replaced.
laptop::Expected<std::string> share_folder_name(laptop::System& system, const fs::path& home) {
  if (auto bytes = laptop::read_file(share_folder_file(home))) {
    std::string name(laptop::trim(*bytes));
    if (!name.empty()) {
      if (!is_safe_share_folder_name(name)) {
        return std::unexpected(laptop::CoreError::message(fmt::format(
            "the share folder name '{}' in ~/.config/ovik/shots-folder is not allowed: use only ASCII letters, "
            "digits, \"-\" and \"_\", not starting with \"-\"",
            name)));
      }
      return name;
    }
  }
  // A failed hostname run gives an empty host and so the name "laptop".
  auto out = system.run("hostname", {});
  std::string host = out && out->success ? out->stdout : std::string();
  std::string name = folder_name_from_host(host);
  // Storing the derived name keeps the server folder the same on later calls, even if the host
  // name changes.
  OVIK_CHECK(laptop::create_dirs(laptop::config_dir_in(home)));
  OVIK_CHECK(laptop::write_file(share_folder_file(home), name));
  return name;
}

}  // namespace ovik::sync
