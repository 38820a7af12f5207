// Benchmarks of the webview layer against bare WebKitGTK (run by hand, see run.sh).
//   webview_bench ovik|bare load|roundtrip
//   webview_bench ovik channel
// Prints one line "result <mode> <value>" and exits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "webview/app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// `started` is set first thing in main, so load times include toolkit start-up. `mode` is the
// second command-line argument.
Clock::time_point started;
std::string mode;

// std::stol skips the spaces after "VmRSS:" and stops at " kB", which leaves the number of
// kibibytes. If the line is never found the result is 0.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// In load mode the value is ignored and the elapsed time and resident size are printed instead.
// The flush makes the line reach a pipe before the process exits.
void print_result(const std::string& value) {
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (mode == "load")
    std::printf("result load_ms %.2f rss_kib %ld\n", ms, rss_kib());
  else
    std::printf("result %s %s\n", mode.c_str(), value.c_str());
  std::fflush(stdout);
}

// The bare window: one web view, a custom scheme for the page and one for the calls.
void bare_page(WebKitURISchemeRequest* request, gpointer) {
  // The request path is looked up under the /bench resource folder. A path that isn't there gets
  // an empty body, not an error. The content type depends only on whether the path ends in ".js".
  std::string path = std::string("/bench") + webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) bytes = g_bytes_new("", 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const char* type = path.ends_with(".js") ? "text/javascript" : "text/html";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every call on the ipc scheme gets the same fixed reply. "/report" also prints the result and
// leaves the GTK main loop.
void bare_ipc(WebKitURISchemeRequest* request, gpointer) {
  std::string name = webkit_uri_scheme_request_get_path(request);
  if (name == "/report") {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    char buffer[4096];
    // One read of at most 4095 bytes. A missing body, or a negative return on error, leaves the
    // text empty.
    gssize n = body ? g_input_stream_read(body, buffer, sizeof buffer - 1, nullptr, nullptr) : 0;
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    auto at = text.find(':');
    // Keeps what follows the first colon and drops the last character, so a body like {"value":42}
    // gives "42". Without a colon the whole text is printed.
    print_result(at == std::string::npos ? text : text.substr(at + 1, text.size() - at - 2));
    gtk_main_quit();
  }
  // The reply is a fixed five bytes. Its CORS header names the page's origin, because the page
  // (bench:) and the calls (ipc:) use different schemes.
  static const char answer[] = "1null";
  GInputStream* stream = g_memory_input_stream_new_from_data(answer, 5, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 5);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "bench://localhost");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Both schemes are registered as secure, and ipc also as CORS-enabled, so the page can fetch from
// it. gtk_main returns only when the report handler quits, and the function then returns 0.
int run_bare() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(context, "bench", bare_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", bare_ipc, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 680);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The mode goes into the query string, so the same page knows which benchmark to run.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("bench://localhost/index.html?mode=" + mode).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The same pages are served through the framework from the /bench resource folder. The policy lets
// them connect only to the ipc scheme.
int run_framework(int argc, char** argv) {
  using namespace ovik::webview;
  AppConfig c;
  c.identifier = "dev.ovik.WebviewBench";
  c.name = "ovik";
  c.scheme = "ovik";
  c.resource_prefix = "/bench";
  c.csp = "default-src 'self'; connect-src ipc: ipc://localhost";
  WindowConfig w;
  w.label = "main";
  w.url = "index.html?mode=" + mode;
  w.width = 520;
  w.height = 680;
  c.windows.push_back(w);
  App app(c);
  // Returning true marks the call as handled; returning false leaves an unknown name for the
  // framework to deal with.
  app.on_invoke([&app](Invoke& call) {
    if (call.name == "noop") {
      call.reply.ok("null");
    } else if (call.name == "report") {
      // The report's value is printed as its JSON text, or "?" when it is missing; then the app
      // exits.
      auto v = call.args().get<AnyJson>("value");
      print_result(v ? v->value.dump() : "?");
      call.reply.ok("null");
      app.exit(0);
    } else if (call.name == "stream") {
      auto id = call.args().get<ChannelId>("events");
      // The comma expression sends the error reply and then returns true, marking the call as
      // handled.
      if (!id) return call.reply.err(id.error()), true;
      Channel ch = call.channel(*id);
      // Without "total" nothing is sent but the final message; the chunk size defaults to 16384
      // bytes.
      std::uint64_t total = call.args().get<std::uint64_t>("total").value_or(0);
      std::uint32_t chunk = call.args().get<std::uint32_t>("chunk").value_or(16384);
      // The send loop runs on a spawned thread and gets its own copy of the channel. The call is
      // answered at once, before the stream finishes.
      app.spawn([ch, total, chunk] {
        std::string data(chunk, 'x');
        auto t0 = Clock::now();
        // Sends ceil(total/chunk) whole chunks, e.g. total 40000 with chunk 16384 gives 3 sends,
        // 49152 bytes. The first byte carries the chunk index modulo 256.
        for (std::uint64_t sent = 0, i = 0; sent < total; sent += chunk, ++i) {
          data[0] = static_cast<char>(i & 255);
          ch.send_bytes(data);
        }
        // A closing JSON message follows the bytes, so the page can tell the stream has ended.
        ch.send_json("{\"exit\":0}");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::fprintf(stderr, "native send loop %.1f ms\n", ms);
      });
      call.reply.ok("null");
    } else {
      return false;
    }
    return true;
  });
  // Only the program name is passed on, so the framework never sees the benchmark's own arguments.
  char* args[] = {argv[0], nullptr};
  (void)argc;
  return app.run(1, args);
}

}  // namespace

// Any first argument other than "bare" selects the framework. Fewer than two arguments prints the
// usage and exits with 2.
int main(int argc, char** argv) {
  started = Clock::now();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ovik|bare load|roundtrip|channel\n", argv[0]);
    return 2;
  }
  mode = argv[2];
  if (std::strcmp(argv[1], "bare") == 0) return run_bare();
  return run_framework(argc, argv);
}
