#pragma once
// The conflict check's reading of Mutagen's session list, and the size walk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sync.hpp"

namespace ovik::sync {

// 5 GiB: above it the first sync takes a while.
inline constexpr std::uint64_t kSizeLimit = 5ull << 30;

// One session of `mutagen sync list` as far as the check reads it.
struct ListedSession {
  std::optional<std::string> name;
  std::optional<std::string> identifier;
  std::vector<std::string> urls;  // the endpoints' "URL:" texts, alpha first
};
std::vector<ListedSession> parse_session_list(std::string_view text);

// Either path lies inside the other, by whole components.
bool paths_overlap(std::string_view a, std::string_view b);

// The conflict message for a listing, or nothing.
std::optional<std::string> conflict_in_listing(std::string_view listing, const std::filesystem::path& code_dir);

}  // namespace ovik::sync
