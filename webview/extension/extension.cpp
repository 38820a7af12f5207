// The web-process side of the page messages: maps the buffers the UI process shares,
// and turns each batch into JavaScript values for the bridge's `__receive`. Channel
// bytes are copied once, straight into the Uint8Array the page gets.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "webview/core/page_message.hpp"
#include "webview/extension/protocol.hpp"

namespace {

namespace ext = ovik::webview::extension;
using Kind = ovik::webview::FrameEntry::Kind;

std::string page_prefix;  // "<scheme>://localhost/"

// The UI process's buffers as this page has them mapped, the latest last.
struct Mapping {
  std::uint64_t serial = 0;
  const char* data = nullptr;
  std::size_t size = 0;
};
// Per-page state, attached to the page as GObject data by state_of. free_state deletes it along
// with the page, and the destructor unmaps every buffer still kept.
struct PageState {
  std::vector<Mapping> maps;
  bool broken = false;  // a batch could not be read: every later one is refused too, to keep the order
  ~PageState() {
    for (auto& m : maps) munmap(const_cast<char*>(m.data), m.size);
  }
};
// At most four buffers stay mapped per page. When a fifth serial arrives, the oldest one is
// unmapped first.
constexpr std::size_t kept_maps = 4;

void free_state(gpointer p) { delete static_cast<PageState*>(p); }

PageState& state_of(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "ovik-webview-state"));
  if (!state) {
    state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "ovik-webview-state", state, free_state);
  }
  return *state;
}

// Looks up the serial among the kept mappings, so an already mapped buffer needs no fd. Otherwise
// the message must carry exactly one fd, which is mapped read-only and shared at its full fstat
// size. An empty file, or a failed fstat or mmap, gives nullptr, and handle treats that as a
// refusal.
const Mapping* find_buffer(PageState& state, std::uint64_t serial, WebKitUserMessage* message) {
  for (auto& m : state.maps)
    if (m.serial == serial) return &m;
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  // The fd is closed on every path; an established mapping stays valid after the close.
  close(fd);
  if (data == MAP_FAILED) return nullptr;
  if (state.maps.size() == kept_maps) {
    munmap(const_cast<char*>(state.maps.front().data), state.maps.front().size);
    state.maps.erase(state.maps.begin());
  }
  // The returned pointer lives in the vector and is used only while this batch is delivered,
  // before any later push or erase moves it.
  state.maps.push_back({serial, static_cast<const char*>(data), static_cast<std::size_t>(st.st_size)});
  return &state.maps.back();
}

// The reply carries no parameters; only its name tells done from refused.
void reply(WebKitUserMessage* message, const char* name) {
  webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
}

// Owns one reference to a JSCValue and drops it at scope end. It is non-copyable so the reference
// is released once, and a null value is tolerated.
struct Value {
  JSCValue* v;
  explicit Value(JSCValue* value) : v(value) {}
  ~Value() {
    if (v) g_object_unref(v);
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
};

// Builds {type: "batch", messages: [...]} and hands it to the bridge.
void deliver(WebKitWebPage* page, GVariantIter* entries, const Mapping* buffer) {
  const char* uri = webkit_web_page_get_uri(page);
  if (!uri || !std::string_view(uri).starts_with(page_prefix)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  // When the bridge object is missing, nothing is delivered, yet handle still replies done.
  Value api(jsc_context_get_value(context, "__OVIK__"));
  if (!jsc_value_is_object(api.v)) {
    g_object_unref(context);
    return;
  }
  Value receive(jsc_value_object_get_property(api.v, "__receive"));
  Value list(jsc_value_new_array(context, G_TYPE_NONE));
  guint index = 0;
  guint8 kind = 0;
  guint32 channel = 0;
  guint64 offset = 0, length = 0;
  while (g_variant_iter_next(entries, "(yutt)", &kind, &channel, &offset, &length)) {
    // Entries whose range falls outside the buffer are skipped. The check confirms offset <= size
    // before computing size - offset, so the subtraction cannot wrap: with size 100, offset 90 and
    // length 20, 20 > 10 and the entry is dropped. Zero-length entries need no buffer and read
    // from "".
    if (length && (!buffer || offset > buffer->size || length > buffer->size - offset)) continue;
    const char* at = length ? buffer->data + offset : "";
    if (kind == static_cast<guint8>(Kind::bytes)) {
      Value message(jsc_value_new_object(context, nullptr, nullptr));
      Value type(jsc_value_new_string(context, "channel"));
      Value id(jsc_value_new_number(context, channel));
      Value bytes(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length));
      gsize size = 0;
      // The bytes are copied only when the typed array really has `length` bytes of storage. A
      // zero-length array stays empty.
      if (void* data = length ? jsc_value_typed_array_get_data(bytes.v, &size) : nullptr; data && size == length)
        std::memcpy(data, at, length);
      jsc_value_object_set_property(message.v, "type", type.v);
      jsc_value_object_set_property(message.v, "id", id.v);
      jsc_value_object_set_property(message.v, "bytes", bytes.v);
      jsc_value_object_set_property_at_index(list.v, index++, message.v);
    } else if (kind == static_cast<guint8>(Kind::json)) {
      // The JSON is copied into a std::string to get the terminating NUL that
      // jsc_value_new_from_json needs.
      std::string text(at, length);
      Value message(jsc_value_new_from_json(context, text.c_str()));
      if (message.v && jsc_value_is_object(message.v))
        jsc_value_object_set_property_at_index(list.v, index++, message.v);
      // A parse failure leaves a pending exception; clearing it here keeps it from affecting the
      // next entry or the call to __receive.
      jsc_context_clear_exception(context);
    }
  }
  Value batch(jsc_value_new_object(context, nullptr, nullptr));
  Value type(jsc_value_new_string(context, "batch"));
  jsc_value_object_set_property(batch.v, "type", type.v);
  jsc_value_object_set_property(batch.v, "messages", list.v);
  if (jsc_value_is_function(receive.v)) {
    Value result(jsc_value_function_call(receive.v, JSC_TYPE_VALUE, batch.v, G_TYPE_NONE));
  }
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// Once one batch has been refused, every later one is refused as well, so the UI process can
// resend them all as scripts in order.
void handle(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  PageState& state = state_of(page);
  if (state.broken || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ext::receive_parameters))) {
    state.broken = true;
    reply(message, ext::refused_reply);
    return;
  }
  guint64 serial = 0;
  GVariantIter* entries = nullptr;
  g_variant_get(parameters, "(ta(yutt))", &serial, &entries);
  // Serial 0 means no buffer. Only zero-length entries of such a batch survive the bounds check in
  // deliver.
  const Mapping* buffer = serial ? find_buffer(state, serial, message) : nullptr;
  if (serial && !buffer) {
    g_variant_iter_free(entries);
    state.broken = true;
    reply(message, ext::refused_reply);
    return;
  }
  deliver(page, entries, buffer);
  g_variant_iter_free(entries);
  reply(message, ext::done_reply);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  // Returning FALSE for other message names leaves them to other handlers; TRUE marks the message
  // as answered here.
  if (std::strcmp(webkit_user_message_get_name(message), ext::receive_message) != 0) return FALSE;
  try {
    handle(page, message);
  } catch (...) {
    // The batch is lost (out of memory); the UI process must still hear back.
    reply(message, ext::done_reply);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
  // Without a string argument no page-created handler is connected, so pages never get an
  // on_message handler and receive messages go unanswered.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;
  page_prefix = std::string(g_variant_get_string(data, nullptr)) + "/";
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
