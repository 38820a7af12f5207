#include "account/vendor.hpp"

namespace ovik::account {

laptop::Expected<std::string> upload_ssh_key(laptop::System&, laptop::Platform, const std::filesystem::path&,
                                             std::uint64_t, std::string_view) {
  return std::unexpected(laptop::CoreError::message("not signed in"));
}

laptop::Expected<void> put_sync_rules(laptop::System&, laptop::Platform, const std::filesystem::path&, std::uint64_t,
                                      const json::Json&) {
  return std::unexpected(laptop::CoreError::message("not signed in"));
}

}  // namespace ovik::account
