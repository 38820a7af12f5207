/*
 * Serves files embedded as GResources by request path. serve cuts off the query and fragment,
 * percent-decodes, maps the root to "/index.html", then lookup refuses dot and doubled-slash paths
 * and reads the data under the table's prefix. A miss becomes a 404 text body; a hit takes its
 * content type from the extension, and HTML also gets the CSP header. paths walks the resource
 * tree under the same prefix. Bodies are GBytes owned through BytesPtr, which unrefs them.
 */
#include "webview/core/assets.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <functional>

namespace ovik::webview {

void BytesDeleter::operator()(GBytes* bytes) const { g_bytes_unref(bytes); }

// The view points into the GBytes and is valid only while body holds it.
std::string_view AssetResponse::data() const {
  if (!body) return {};
  gsize size = 0;
  const void* p = g_bytes_get_data(body.get(), &size);
  return {static_cast<const char*>(p), size};
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".webp", "image/webp"},
      {".ico", "image/x-icon"},                {".woff", "font/woff"},
      {".woff2", "font/woff2"},                {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},           {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  // Only the last path part is searched for a dot, so "/v1.2/file" has no extension and gets
  // "application/octet-stream".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // The extension is case-folded, so "LOGO.PNG" is "image/png".
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : types)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Trailing slashes are trimmed because request paths begin with '/': "/ovik/ui/" plus "/a.js"
// gives "/ovik/ui/a.js".
AssetTable::AssetTable(std::string resource_prefix, std::string csp)
    : prefix_(std::move(resource_prefix)), csp_(std::move(csp)) {
  while (prefix_.ends_with('/')) prefix_.pop_back();
}

BytesPtr AssetTable::lookup(std::string_view path) const {
  // serve decodes before calling this, so "/%2e%2e/x" arrives as "/../x" and is refused.
  if (!path.starts_with('/')) return nullptr;
  // Resource paths hold no dot segments; refuse them rather than resolve.
  if (path.find("/../") != std::string_view::npos || path.ends_with("/..") ||
      path.find("/./") != std::string_view::npos || path.find("//") != std::string_view::npos)
    return nullptr;
  std::string full = prefix_ + std::string(path);
  // A missing resource yields null, which becomes an empty BytesPtr.
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  return BytesPtr(bytes);
}

AssetResponse AssetTable::serve(std::string_view request_path) const {
  auto cut = request_path.find_first_of("?#");
  std::string path(request_path.substr(0, cut));
  // A null result from the decoder clears the path, which the next step then serves as
  // "/index.html".
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (decoded) {
    path = decoded;
    g_free(decoded);
  } else {
    path.clear();
  }
  if (path.empty() || path == "/") path = "/index.html";
  AssetResponse out;
  out.body = lookup(path);
  if (!out.body) {
    out.status = 404;
    out.content_type = "text/plain; charset=utf-8";
    // The 404 text repeats the decoded path.
    std::string text = "not found: " + path;
    out.body.reset(g_bytes_new(text.data(), text.size()));
    return out;
  }
  out.content_type = content_type_for(path);
  if (out.content_type.starts_with("text/html") && !csp_.empty())
    out.headers.emplace_back("Content-Security-Policy", csp_);
  return out;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    // Folder children end in '/', so dir always starts and ends with '/' and joined paths come out
    // as "/css/site.css".
    char** children = g_resources_enumerate_children((prefix_ + dir).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!children) return;
    for (char** c = children; *c; ++c) {
      std::string name = *c;
      if (name.ends_with('/'))
        walk(dir + name);
      else
        out.push_back(dir + name);
    }
    g_strfreev(children);
  };
  walk("/");
  std::ranges::sort(out);
  return out;
}

}  // namespace ovik::webview
