#include "laptop/ssh.hpp"

#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "account/vendor.hpp"
#include "json/json.hpp"
#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "laptop/tailscale.hpp"

namespace ovik::laptop {

namespace fs = std::filesystem;

namespace {

bool is_marker(std::string_view line, std::string_view marker) { return trim(line) == marker; }

// Lines split at line feeds, a carriage return before one dropped; a last
// piece without a line feed counts when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

Expected<void> set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(CoreError::last_os());
  return {};
}

// The file that holds the configuration: a link's target is written in
// place of the link, so a configuration kept elsewhere stays linked.
fs::path config_target(const fs::path& config) {
  std::error_code ec;
  if (!fs::is_symlink(config, ec)) return config;
  auto real = fs::canonical(config, ec);
  return ec ? config : real;
}

}  // namespace

fs::path ssh_dir(const fs::path& home) { return home / ".ssh"; }
fs::path ssh_config_path(const fs::path& home) { return ssh_dir(home) / "config"; }

std::string ssh_block(std::string_view address) {
  return fmt::format("{}\nHost {}\n    HostName {}\n    User dev\n    ServerAliveInterval 30\n{}\n", kBlockStart,
                     kHostAlias, address, kBlockEnd);
}

std::string strip_ssh_block(std::string_view text) {
  auto lines = split_lines(text);
  // Whether the next marker from each line on is an end marker: a start
  // marker that is not closed before the next start marker (or the end of the
  // file) opens no block, so the user's lines after it survive.
  std::vector<bool> end_next(lines.size() + 1, false);
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (is_marker(lines[i], kBlockEnd))
      end_next[i] = true;
    else if (is_marker(lines[i], kBlockStart))
      end_next[i] = false;
    else
      end_next[i] = end_next[i + 1];
  }

  std::string kept;
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_marker(lines[i], kBlockStart)) {
      if (end_next[i + 1]) in_block = true;
      continue;
    }
    if (is_marker(lines[i], kBlockEnd)) {
      in_block = false;
      continue;
    }
    if (in_block) continue;
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  auto first = kept.find_first_not_of('\n');
  return first == std::string::npos ? std::string() : kept.substr(first);
}

Expected<void> write_ssh_config(const fs::path& home, std::string_view address) {
  auto dir = ssh_dir(home);
  OVIK_CHECK(create_dirs(dir));
  OVIK_CHECK(set_mode(dir, 0700));
  auto target = config_target(ssh_config_path(home));
  std::string old;
  if (auto read = read_file(target); read) {
    old = std::move(*read);
  } else if (!read.error().is_not_found()) {
    // An unreadable file is never replaced: the user's entries would be lost.
    return std::unexpected(read.error());
  }
  auto rest = strip_ssh_block(old);
  auto content = ssh_block(address);
  if (!trim(rest).empty()) content += "\n" + rest;
  return replace_file(target, content, 0600);
}

Expected<void> remove_ssh_block(const fs::path& home) {
  auto target = config_target(ssh_config_path(home));
  auto read = read_file(target);
  if (!read) return {};
  struct stat st {};
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return replace_file(target, strip_ssh_block(*read), mode);
}

Expected<std::string> ensure_ssh_key(System& system, const fs::path& home) {
  auto dir = ssh_dir(home);
  for (std::string_view name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    auto pub = read_file(dir / (std::string(name) + ".pub"));
    if (!pub || !json::valid_utf8(*pub)) continue;  // a key file that is not text does not count
    std::error_code ec;
    if (!fs::is_regular_file(dir / name, ec)) continue;
    return std::string(trim(*pub));
  }
  OVIK_CHECK(create_dirs(dir));
  auto key = dir / "id_ed25519";
  OVIK_TRY(out, system.run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", std::string(kKeyComment), "-f",
                                          key.string()}));
  if (!out.success) {
    // Some refusals ("already exists. Overwrite (y/n)?") come on standard output.
    auto reason = trim(out.stderr);
    if (reason.empty()) reason = trim(out.stdout);
    return std::unexpected(CoreError::message(fmt::format("cannot make an SSH key: {}", reason)));
  }
  OVIK_TRY(pub, read_file(dir / "id_ed25519.pub"));
  return std::string(trim(pub));
}

Expected<bool> probe_server_ssh(System& system, std::string_view server, Platform platform) {
  OVIK_TRY(address, find_server(system, server, platform));
  OVIK_TRY(out, system.run("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                                   "StrictHostKeyChecking=accept-new", fmt::format("{}@{}", kServerUser, address),
                                   "true"}));
  return out.success;
}

Expected<std::string> setup_ssh(std::uint64_t id, std::string_view server) {
  RealSystem system;
  return setup_ssh(system, home_dir(), id, server);
}

Expected<std::string> setup_ssh(System& system, const std::optional<fs::path>& home, std::uint64_t id,
                                std::string_view server) {
  if (!home) return std::unexpected(CoreError::message(std::string(kHomeNotSet)));
  OVIK_TRY(ready, probe_server_ssh(system, server, Platform::Linux));
  if (ready) return std::string("ready");
  OVIK_TRY(key, ensure_ssh_key(system, *home));
  return account::upload_ssh_key(system, Platform::Linux, config_dir_in(*home), id, key);
}

Expected<bool> setup_ssh_ready(std::string_view server) {
  RealSystem system;
  return setup_ssh_ready(system, server);
}

Expected<bool> setup_ssh_ready(System& system, std::string_view server) {
  return probe_server_ssh(system, server, Platform::Linux);
}

}  // namespace ovik::laptop
