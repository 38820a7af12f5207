/*
 * Derives the settings that depend on the environment (the vendor origin and values built from it)
 * from the built-in constants.
 */
#include "context/settings.hpp"

#include <cstdlib>

namespace ovik::context {

std::string vendor_origin() {
  // Read once: the environment is not changed after start-up.
  static const std::string origin = [] {
    const char* value = std::getenv("OVIK_VENDOR_ORIGIN");
    std::string text = value && *value ? value : std::string(kDefaultVendorOrigin);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
  }();
  return origin;
}

std::string vendor_host() {
  std::string origin = vendor_origin();
  auto scheme = origin.find("://");
  std::string rest = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  auto slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

std::string dns_probe_name() { return std::string(kDnsProbeLabel) + "." + std::string(kSiteDomain); }

// kUpdateEndpointPath begins with "/", which fits the origin's missing trailing slash.
std::string update_endpoint() { return vendor_origin() + std::string(kUpdateEndpointPath); }

}  // namespace ovik::context
