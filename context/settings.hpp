#pragma once
// The built-in settings that several subsystems share, in one place.

#include <string>
#include <string_view>

namespace ovik::context {

// The application version, shown by About and compared by the self-update.
inline constexpr std::string_view kAppVersion = "1.4.4";
// The reverse-domain identifier: names the desktop entries and their icon.
inline constexpr std::string_view kAppIdentifier = "dev.ovik.app";
// The environment's site domain (under the reserved .test domain) and the
// label of the DNS probe name under it.
inline constexpr std::string_view kSiteDomain = "ovik.test";
inline constexpr std::string_view kDnsProbeLabel = "ovik-probe";
// The vendor service's built-in origin ("https://" + host, no trailing "/").
inline constexpr std::string_view kDefaultVendorOrigin = "https://ovik.dev";

// Tailscale: the download page the error texts name, and its install script,
// which connect runs only when its SHA-256 equals the pinned digest. Until the
// digest of a reviewed script is filled in, every download is refused and the
// user is sent to the download page.
inline constexpr std::string_view kTailscaleDownloadUrl = "https://tailscale.com/download";
inline constexpr std::string_view kTailscaleInstallScriptUrl = "https://tailscale.com/install.sh";
inline constexpr std::string_view kTailscaleInstallScriptSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Stored sign-in tokens count only when they begin with this (nine characters).
inline constexpr std::string_view kVendorTokenPrefix = "ovik_app_";

// The vendor origin in force: `OVIK_VENDOR_ORIGIN` when set and not empty
// (tests point it at a local stand-in), else the built-in one.
std::string vendor_origin();
// The host name part of vendor_origin() (what the error texts and the keyring
// entry name).
std::string vendor_host();

// The DNS probe name: label "." site domain.
std::string dns_probe_name();

}  // namespace ovik::context
