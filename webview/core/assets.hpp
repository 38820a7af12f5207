#pragma once
// The embedded page files: a folder compiled into the program as a GResource
// (webview_embed_assets in CMake), served by request path.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GBytes GBytes;

namespace ovik::webview {

struct BytesDeleter {
  void operator()(GBytes* bytes) const;
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  BytesPtr body;
  std::string_view data() const;
};

// Content type by file extension ("text/html; charset=utf-8", ...);
// "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view path);

class AssetTable {
 public:
  // `resource_prefix`: the GResource folder the assets were embedded under, e.g. "/ovik/ui".
  // `csp`: the content security policy sent with every HTML answer (none when empty).
  AssetTable(std::string resource_prefix, std::string csp);

  // The answer for the path of a request address: the query and fragment are not part
  // of the key, "/" is "/index.html", anything outside the table is a 404.
  AssetResponse serve(std::string_view request_path) const;
  // The embedded file itself, or nothing.
  BytesPtr lookup(std::string_view path) const;
  // Every embedded path, sorted, with a leading "/".
  std::vector<std::string> paths() const;

  const std::string& csp() const { return csp_; }

 private:
  std::string prefix_;
  std::string csp_;
};

}  // namespace ovik::webview
