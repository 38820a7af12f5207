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
