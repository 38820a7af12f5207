#pragma once
// Trusting the environment's certificate authority and routing the site
// domain's DNS names to the server: the checked certificate, the one
// administrator script, running it, the browsers' NSS databases, and whether
// systemd-resolved answers the laptop's lookups.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "laptop/error.hpp"
#include "laptop/platform.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"

namespace ovik::laptop {

// A system certificate store: the script uses the first whose anchor folder exists.
struct CertStore {
  std::string_view anchor_dir;
  std::string_view file_name;
  std::string_view refresh;
};

inline constexpr std::array<CertStore, 4> kCertStores{{
    {"/usr/local/share/ca-certificates", "ovik-environment-ca.crt", "update-ca-certificates"},
    {"/etc/pki/ca-trust/source/anchors", "ovik-environment-ca.pem", "update-ca-trust"},
    {"/etc/pki/trust/anchors", "ovik-environment-ca.pem", "update-ca-certificates"},
    {"/etc/ca-certificates/trust-source/anchors", "ovik-environment-ca.crt", "trust extract-compat"},
}};

inline constexpr std::string_view kResolvedRunDir = "/run/systemd/resolve";
inline constexpr std::string_view kResolvConf = "/etc/resolv.conf";
inline constexpr std::string_view kNsswitchConf = "/etc/nsswitch.conf";
inline constexpr std::string_view kResolvedStub = "127.0.0.53";
inline constexpr std::string_view kDnsDropIn = "/etc/systemd/resolved.conf.d/ovik.conf";
inline constexpr std::string_view kNssNickname = "ovik environment CA";
inline constexpr std::string_view kNssTrustFlags = "C,,";
inline constexpr std::string_view kResolvedHint =
    "point it at systemd-resolved with `sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf` "
    "(NetworkManager follows), then run ovik laptop connect again";

// The server's answer to the certificate fetch, checked: exactly one PEM
// certificate, a valid X.509 certificate authority, nothing else but white
// space around it. Answers it as clean PEM (what goes into ca.pem).
Expected<std::string> check_ca_certificate(std::string_view text);

// The administrator script that trusts the certificate saved at `cert` (read
// and checked again; its body is embedded in the script, the file itself is
// never read as administrator) and routes the site domain to `address`.
// Writes the systemd-resolved warnings to the progress sink.
Expected<std::string> build_trust_script(System& system, Platform platform, const std::filesystem::path& cert,
                                         std::string_view address, Progress& progress);

// Runs one shell script as administrator (pkexec sh -c SCRIPT); true when it
// ran and exited 0, false when it failed or the prompt was cancelled.
Expected<bool> run_privileged(Elevation elevation, System& system, std::string_view script);

// The package line that installs the clipboard tools and certutil when one
// of wl-paste, wl-copy, xclip and certutil is missing.
std::optional<std::string> tool_install_line(System& system, Platform platform);

// A note when neither wl-paste nor xclip is found after the script.
Expected<void> clipboard_tools_note(System& system, Platform platform, Progress& progress);

// Whether systemd-resolved answers the laptop's lookups; never fails.
bool resolved_in_use(System& system);

// The browsers' NSS databases under the home folder: ~/.pki/nssdb, then the
// Firefox profiles (plain, snap, flatpak), each root's profiles sorted.
std::vector<std::filesystem::path> nss_databases(const std::filesystem::path& home);

// Adds the certificate to every NSS database with certutil; a failing
// database only changes the closing note.
Expected<void> trust_nss(System& system, Platform platform, const std::filesystem::path& cert,
                         const std::filesystem::path& home, Progress& progress);

}  // namespace ovik::laptop
