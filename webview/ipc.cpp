// The two URI schemes: the pages' scheme that serves the embedded files, and the
// ipc scheme that carries page calls. Also the web context and the bridge script.

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "webview/internal.hpp"

namespace ovik::webview {
namespace {

// Registered in register_schemes as secure and CORS-enabled, so the pages' fetch calls can reach
// it across schemes.
constexpr const char* ipc_scheme = "ipc";

// Compares in time that depends only on the length: it ORs the XOR of every byte pair instead of
// stopping at the first mismatch. For "ab" against "ac", diff ends as 'b'^'c' = 1, so the result
// is false.
bool equal_keys(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Sends a byte copy of body as the whole response. The local references to the response, stream
// and bytes are dropped once the request has been finished. The status is set with no reason
// phrase.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  if (!headers.empty()) {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Trampolines from the C scheme callbacks; data is the AppImpl that register_schemes passes when
// registering the schemes.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<AppImpl*>(data)->handle_page(request);
}
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<AppImpl*>(data)->handle_ipc(request);
}

// Reads the stream synchronously in 64 KiB pieces. A read error ends the loop just like end of
// stream, leaving what was read so far. A null stream gives an empty string, which handle_ipc
// turns into "{}" for text bodies.
std::string read_all(GInputStream* in) {
  std::string out;
  if (!in) return out;
  char buffer[65536];
  while (true) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  // The view is handed to the driver only once; later create-web-view requests get nullptr. The
  // flag is set only after a window is found, so a failed lookup allows another try.
  if (app->automation_view_given) return nullptr;
  std::lock_guard lock(app->windows_mutex);
  // The first configured window is the one the driver works with.
  std::string label = app->config.windows.empty() ? std::string() : app->config.windows.front().label;
  auto it = app->windows.find(label);
  if (it == app->windows.end()) return nullptr;
  app->automation_view_given = true;
  // The window is shown before its view is handed to the driver.
  gtk_widget_show(GTK_WIDGET(it->second->window));
  return it->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->config.name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), app);
}

}  // namespace

// The request reference is always released on the main thread. Off that thread the pointer is
// copied into the posted lambda, because the PendingCall itself is gone by the time it runs.
PendingCall::~PendingCall() {
  if (!request) return;
  if (App::on_main_thread()) {
    g_object_unref(request);
  } else {
    auto* r = request;
    App::run_on_main([r] { g_object_unref(r); });
  }
}

// Prefixes the body with '1' for success or '0' for failure, the character the bridge transport
// reads as ok. For example, ok=false with body "nope" sends "0nope", which becomes {ok:false,
// body:"nope"}. A call without a request sends nothing.
void finish_call(PendingCall& call, bool ok, const std::string& body) {
  if (!call.request) return;
  std::string text;
  text.reserve(body.size() + 1);
  text += ok ? '1' : '0';
  text += body;
  finish(call.request, 200, "text/plain; charset=utf-8", std::move(text),
         {{"Access-Control-Allow-Origin", call.origin}, {"Cache-Control", "no-store"}});
}

namespace {

// WebKit takes navigator.languages from the process locale alone; give it the
// desktop's whole list (LANGUAGE included), "de_DE.UTF-8" becoming "de-DE".
void set_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag(*name);
    // Entries with a codeset or modifier are skipped, so "de_DE.UTF-8" is dropped and "de_DE"
    // supplies "de-DE". Duplicates are removed while the desktop's order is kept.
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  // With no usable tag, WebKit's own default is left in place.
  if (tags.empty()) return;
  // These pointers refer into tags, which outlives the call. The list is null-terminated as WebKit
  // expects.
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

// Creates the web context, the extension flag, the bridge script and the content manager; these
// stay null or false until this runs.
void AppImpl::register_schemes() {
  const char* data_home = g_get_user_data_dir();
  const char* cache_home = g_get_user_cache_dir();
  // Falls back to the name when no identifier is set: with name "notes", data goes to the user
  // data directory under "notes".
  std::string folder = config.identifier.empty() ? config.name : config.identifier;
  gchar* data_dir = g_build_filename(data_home, folder.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(cache_home, folder.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                      "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The document-viewer model keeps WebKit's caching to a minimum.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  set_preferred_languages(context);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The pages' scheme counts as secure, and ipc is secure and CORS-enabled, so the pages' fetch
  // calls are allowed once handle_ipc answers with matching CORS headers.
  webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
  webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, this, nullptr);

  // The web-process extension that receives page messages; without it they go as scripts.
  const char* extensions = std::getenv("OVIK_WEBVIEW_EXTENSIONS_DIR");
  // The environment variable overrides the build-time directory. If the chosen directory does not
  // exist, extension stays false and page messages go as scripts.
  std::string dir = extensions ? extensions : OVIK_WEBVIEW_EXTENSIONS_DIR;
  if (!dir.empty() && g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    // The extension appends "/" to this origin to build its page prefix, mirroring the check in
    // handle_ipc.
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(page_origin.c_str()));
    extension = true;
  }

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // The bridge, only in the top frame of our own pages, before their scripts run.
  std::string transport =
      "{invoke:function(name,body){var raw=body instanceof Uint8Array;"
      "return fetch('" + std::string(ipc_origin) + "/" + key + "/'+encodeURIComponent(name),"
      "{method:'POST',body:body,headers:{'Content-Type':raw?'application/octet-stream':'text/plain;charset=UTF-8'}})"
      ".then(function(r){return r.text();})"
      ".then(function(t){return {ok:t.charAt(0)==='1',body:t.slice(1)};});}}";
  // The bridge is applied to the transport object, which POSTs to the ipc origin under the launch
  // key with the command name URI-encoded. Uint8Array bodies go as octet-stream, which handle_ipc
  // takes as raw bytes; anything else is parsed. The protocol and top-frame test is repeated
  // inside the script, in addition to the injection limits below.
  std::string source = "if(location.protocol==='" + config.scheme + ":'&&window.top===window){(" +
                       std::string(bridge_source) + ")(" + transport + ");}";
  std::string pattern = config.scheme + "://*/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  // Injected at document start in the top frame only, and only for URLs of the pages' scheme.
  bridge_script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(content, bridge_script);
}

void AppImpl::handle_page(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The query is not part of the path.
  std::string p = path ? path : "/";
  // Serves from the embedded asset table; the request's query never reaches serve.
  AssetResponse response = assets->serve(p);
  std::string body(response.data());
  finish(request, response.status, response.content_type, std::move(body), response.headers);
}

// Checks run in this order: a known view, a current page under page_origin + "/", the method (an
// OPTIONS preflight is answered, otherwise only POST), the Origin header, then the key. Each
// failure finishes the request at once with its status.
void AppImpl::handle_ipc(WebKitURISchemeRequest* request) {
  auto refuse = [&](int status, std::string text) {
    finish(request, status, "text/plain; charset=utf-8", std::move(text), {});
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto w = view ? find_view(view) : nullptr;
  if (!w) return refuse(403, "not one of the application's views");
  const char* current = webkit_web_view_get_uri(view);
  if (!current || !std::string_view(current).starts_with(page_origin + "/"))
    return refuse(403, "the page is not one of the application's pages");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view m = method ? method : "";
  if (m == "OPTIONS") {
    finish(request, 204, "text/plain", "",
           {{"Access-Control-Allow-Origin", page_origin},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  if (m != "POST") return refuse(405, "calls are POST requests");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    // A missing Origin header is accepted; only a different one is refused.
    if (origin && page_origin != origin) return refuse(403, "foreign origin");
  }
  // The path has the form "/KEY/NAME": "/k1/plugin%3Adialog%7Copen" gives key "k1" and name
  // "plugin:dialog|open". A path with no second slash is refused as a bad key.
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with('/')) path.remove_prefix(1);
  auto slash = path.find('/');
  if (slash == std::string_view::npos || !equal_keys(path.substr(0, slash), key))
    return refuse(403, "bad key");
  std::string encoded(path.substr(slash + 1));
  // g_uri_unescape_string returns null for escapes it cannot decode, and that is answered with
  // 400.
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return refuse(400, "bad command name");
  std::string name = decoded;
  g_free(decoded);

  std::string content = read_all(webkit_uri_scheme_request_get_http_body(request));
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;

  auto call = std::make_shared<PendingCall>();
  call->name = name;
  // The PendingCall keeps its own reference to the request, so the reply can come later from any
  // thread; its destructor releases the reference on the main thread.
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call->origin = page_origin;

  CallBody body;
  if (type && std::string_view(type) == "application/octet-stream") {
    body = CallBody::from_bytes(std::move(content));
  } else {
    // Any content type other than octet-stream is parsed as the call body, with an empty body read
    // as "{}".
    auto parsed = CallBody::parse(content.empty() ? std::string_view("{}") : std::string_view(content));
    if (!parsed) {
      // Invalid arguments are answered through the normal reply path, so the page receives an
      // ordinary failed call rather than an HTTP error.
      Invoke bad = make_invoke(name, CallBody{}, w, call);
      bad.reply.err("invalid arguments for command " + name + ": " + parsed.error().reason);
      return;
    }
    body = std::move(*parsed);
  }
  dispatch(make_invoke(std::move(name), std::move(body), w, std::move(call)), w);
}

// Plugin commands are checked against the window's permissions before they reach dispatch_plugin.
// Any other name goes to the application's handler, whose exceptions become error replies unless
// it has already answered.
void AppImpl::dispatch(Invoke invoke, std::shared_ptr<WindowImpl> w) {
  if (auto pc = split_plugin_command(invoke.name)) {
    if (!permissions.allows(w->config.label, pc->plugin, pc->command)) {
      invoke.reply.err("Command " + invoke.name + " not allowed for the window `" + w->config.label + "`");
      return;
    }
    dispatch_plugin(invoke, *pc);
    return;
  }
  bool handled = false;
  if (invoke_handler) {
    try {
      handled = invoke_handler(invoke);
    } catch (const std::exception& e) {
      if (!invoke.reply.answered()) invoke.reply.err(e.what());
      return;
    } catch (...) {
      if (!invoke.reply.answered()) invoke.reply.err("command " + invoke.name + " failed");
      return;
    }
  }
  // A handler that returns false without answering leads to a "not found" error, so every call
  // gets exactly one reply.
  if (!handled && !invoke.reply.answered()) invoke.reply.err("Command " + invoke.name + " not found");
}

}  // namespace ovik::webview
