// The checks before connecting: another sync session on the code folder, and
// a code folder too large for a quick first sync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sync/conflict.hpp"
#include "sync/code_sync.hpp"
#include "sync/entries.hpp"
#include "sync/mutagen.hpp"

namespace ovik::sync {

namespace fs = std::filesystem;

namespace {

// Path components without empty ones (so a trailing "/" makes no difference).
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

// A line of Mutagen's session delimiter: dashes only.
bool is_delimiter(std::string_view line) {
  if (line.size() < 3) return false;
  for (char c : line)
    if (c != '-') return false;
  return true;
}

}  // namespace

bool paths_overlap(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  return starts_with_components(ca, cb) || starts_with_components(cb, ca);
}

std::vector<ListedSession> parse_session_list(std::string_view text) {
  std::vector<ListedSession> sessions;
  // A session starts at a delimiter line, or at a "Name:"/"Identifier:" line
  // that the current session already has, so an unnamed session never
  // inherits the name of the one before it.
  bool open = false;
  auto start = [&] {
    sessions.emplace_back();
    open = true;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view raw = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    std::string_view line = laptop::trim(raw);
    if (is_delimiter(line)) {
      open = false;
    } else if (line.starts_with("Name: ")) {
      if (!open || sessions.back().name || sessions.back().identifier) start();
      sessions.back().name = std::string(line.substr(6));
    } else if (line.starts_with("Identifier: ")) {
      if (!open || sessions.back().identifier) start();
      sessions.back().identifier = std::string(line.substr(12));
    } else if (line.starts_with("URL: ")) {
      if (!open) start();
      sessions.back().urls.emplace_back(line.substr(5));
    }
  }
  return sessions;
}

std::optional<std::string> conflict_in_listing(std::string_view listing, const fs::path& code_dir) {
  const std::string code = path_text(code_dir);
  for (const auto& session : parse_session_list(listing)) {
    if (session.name && is_own_session(*session.name)) continue;
    // Mutagen always prints the identifier; an unnamed session is known by it.
    const std::optional<std::string>& label = session.name ? session.name : session.identifier;
    if (!label) continue;
    for (const auto& url : session.urls) {
      if (!url.starts_with('/')) continue;
      if (!paths_overlap(url, code)) continue;
      return fmt::format(
          "{} is already synced by another file sync session ('{}'). Syncing it with your ovik server too would copy "
          "everything between both machines.",
          code, *label);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_sync_conflict(laptop::System& system, const fs::path& code_dir) {
  auto own = mutagen::run(system, {"sync", "list", std::string(kCodeSession)});
  if (own && own->success) return std::nullopt;
  auto all = mutagen::run(system, {"sync", "list"});
  if (!all || !all->success) return std::nullopt;
  return conflict_in_listing(all->stdout, code_dir);
}

static std::optional<std::string> size_warning_over(const fs::path& code_dir, std::uint64_t limit) {
  std::vector<std::string> stack = {code_dir.native()};
  std::uint64_t total = 0;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    bool within = each_entry(folder, [&](int, const char* name, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(folder + "/" + name);
        return true;
      }
      // A link counts as the length of its target text, as lstat reports it.
      total += static_cast<std::uint64_t>(st.st_size);
      return total <= limit;
    });
    if (!within)
      return fmt::format("{} holds more than {} GB; the first sync copies all of it to your server, which takes a while.",
                         path_text(code_dir), 5);
  }
  return std::nullopt;
}

std::optional<std::string> size_warning(const fs::path& code_dir) { return size_warning_over(code_dir, kSizeLimit); }

}  // namespace ovik::sync
