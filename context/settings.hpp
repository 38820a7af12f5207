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

// The pinned Mutagen release that connect installs into the private tool
// folder when no working `mutagen` is found: its version, the origin that
// publishes its archives, and the SHA-256 of each platform's archive.
inline constexpr std::string_view kMutagenVersion = "0.18.1";
inline constexpr std::string_view kMutagenReleaseOrigin = "https://github.com";
// Where Mutagen's installation is explained; the code sync names it when
// Mutagen is missing.
inline constexpr std::string_view kMutagenInstallPage = "https://mutagen.io/documentation/introduction/installation";
struct MutagenDigest {
  std::string_view platform;  // "{os}_{arch}"
  std::string_view sha256;    // 64 lowercase hexadecimal characters
};
// These must be the sums the release publishes for
// mutagen_{platform}_v0.18.1.tar.gz; until they are filled in, every download
// is refused by the checksum test and nothing is installed.
inline constexpr MutagenDigest kMutagenDigests[] = {
    {"darwin_amd64", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"darwin_arm64", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"linux_amd64", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"linux_arm64", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"windows_amd64", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"windows_arm64", "0000000000000000000000000000000000000000000000000000000000000000"},
};

// Stored sign-in tokens count only when they begin with this (nine characters).
inline constexpr std::string_view kVendorTokenPrefix = "ovik_app_";

// The application's own update: the endpoint under the vendor origin (the
// updater fills in the placeholders) and the publisher's minisign public key,
// as the Base64 text of the two-line key file.
inline constexpr std::string_view kUpdateEndpointPath = "/dl/ovik/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json";
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzc2OTZBQUY4NTNBRjU5MwpSV1NUOVRxRnIycHB4NktEdlZwbi9MTE92YkRNVDZp"
    "d3M0M2FKUGI3R0ZGQWNPS0RyWG5KRlJCWAo=";

// The Git hosts' pages for adding an SSH key, which the main window may open.
inline constexpr std::string_view kGitHubKeyPage = "https://github.com/settings/ssh/new";
inline constexpr std::string_view kGitLabKeyPage = "https://gitlab.com/-/user_settings/ssh_keys";
inline constexpr std::string_view kBitbucketKeyPage = "https://bitbucket.org/account/settings/ssh-keys/";

// The vendor origin in force: `OVIK_VENDOR_ORIGIN` when set and not empty
// (tests point it at a local stand-in), else the built-in one.
std::string vendor_origin();
// The host name part of vendor_origin() (what the error texts and the keyring
// entry name).
std::string vendor_host();

// The DNS probe name: label "." site domain.
std::string dns_probe_name();

// The update endpoint in force: vendor_origin() + kUpdateEndpointPath.
std::string update_endpoint();

}  // namespace ovik::context
