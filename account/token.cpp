/*
 * Keeps the vendor sign-in token in the desktop keyring through secret-tool, with a private file
 * in the config directory as the fallback. token_store tries the keyring first and removes the
 * file when that works, otherwise it writes the file. token_load falls back to the file only when
 * the keyring lookup fails. token_delete clears both. Only printable ASCII text with the vendor
 * token prefix is accepted.
 */
#include "account/token.hpp"

#include <vector>

#include "context/settings.hpp"
#include "json/json.hpp"
#include "laptop/files.hpp"

namespace ovik::account {

namespace {

constexpr std::string_view kTokenFile = "app-token";

// The verb comes first, a label only when storing, then the service and account attributes that
// name the entry.
std::vector<std::string> keyring_args(std::string_view verb) {
  std::vector<std::string> args{std::string(verb)};
  if (verb == "store") args.emplace_back("--label=ovik");
  args.insert(args.end(), {"service", context::vendor_host(), "account", "app-token"});
  return args;
}

std::optional<std::string> acceptable(std::string_view candidate) {
  if (!candidate.starts_with(context::kVendorTokenPrefix) || !is_token_text(candidate)) return std::nullopt;
  return std::string(candidate);
}

}  // namespace

bool is_token_text(std::string_view token) {
  for (unsigned char c : token) {
    // Allows only 0x21 to 0x7E, so a space, a control byte or any non-ASCII byte fails; empty text
    // passes.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::string> token_load(laptop::System& system, laptop::Platform,
                                      const std::filesystem::path& config_dir) {
  auto lookup = system.run("secret-tool", keyring_args("lookup"));
  // A successful lookup is final: if its text is not accepted, the file is not read.
  if (lookup && lookup->success) return acceptable(laptop::trim(lookup->stdout));
  auto text = laptop::read_file(config_dir / kTokenFile);
  // An unreadable file or invalid UTF-8 counts as no token.
  if (!text || !json::valid_utf8(*text)) return std::nullopt;
  return acceptable(laptop::trim(*text));
}

laptop::Expected<void> token_store(laptop::System& system, laptop::Platform,
                                   const std::filesystem::path& config_dir, std::string_view token) {
  if (!is_token_text(token)) {
    return std::unexpected(laptop::CoreError::message("the sign-in token holds characters that are not allowed"));
  }
  // The token reaches secret-tool on standard input, not in its arguments.
  auto stored = system.run("secret-tool", keyring_args("store"), token);
  if (stored && stored->success) {
    // No copy of the token stays behind in the clear.
    (void)laptop::remove_file(config_dir / kTokenFile);
    return {};
  }
  // When the keyring cannot store the token, the directory is created and the token is written to
  // the file.
  OVIK_CHECK(laptop::create_dirs(config_dir));
  return laptop::write_private_file(config_dir / kTokenFile, token);
}

void token_delete(laptop::System& system, laptop::Platform, const std::filesystem::path& config_dir) {
  (void)system.run("secret-tool", keyring_args("clear"));
  (void)laptop::remove_file(config_dir / kTokenFile);
}

}  // namespace ovik::account
