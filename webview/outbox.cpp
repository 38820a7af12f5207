// Native-to-page messages of one view. They queue up from any thread and go to the
// page on the main thread one batch at a time: while the page handles a batch, later
// messages wait and go together in the next one, which keeps large transfers fast
// and memory bounded.
//
// A batch goes to the web-process extension (extension/) as one user message whose
// payloads sit in a memory buffer shared with the web process and mapped there once,
// so channel bytes reach the page's Uint8Array with one copy on each side. Without
// the extension, a batch is a script with the bytes as base64, which costs the page
// far more to read.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include "webview/extension/protocol.hpp"
#include "webview/internal.hpp"

namespace ovik::webview {

// A memfd mapped here for writing; the web process maps it for reading. Sealed at its
// size so that the other side cannot shrink it under us.
struct SharedBuffer {
  int fd = -1;
  char* data = nullptr;
  std::size_t size = 0;
  std::uint64_t serial = 0;

  static std::shared_ptr<SharedBuffer> create(std::size_t size, std::uint64_t serial) {
    int fd = memfd_create("ovik-webview-messages", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    auto buffer = std::make_shared<SharedBuffer>();
    buffer->fd = fd;
    buffer->data = static_cast<char*>(data);
    buffer->size = size;
    buffer->serial = serial;
    return buffer;
  }
  ~SharedBuffer() {
    if (data) munmap(data, size);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Payload bytes per batch: about what the page handles in a few milliseconds.
constexpr std::size_t batch_limit = 1u << 20;
// Batches in flight to the extension: the next one is on its way while the page reads
// one, so the round trip costs nothing. Scripts go one at a time.
constexpr std::size_t extension_depth = 2;
// A buffer grown for one large message is not kept afterwards.
constexpr std::size_t buffer_keep = 4 * batch_limit;

// What a callback needs to find its batch again.
struct Ticket {
  std::shared_ptr<Outbox> outbox;
  std::uint64_t token = 0;
};

std::size_t payload_size(const PageMessage& m, bool base64) {
  if (auto* b = std::get_if<ChannelBytes>(&m)) return base64 ? b->bytes.size() / 3 * 4 : b->bytes.size();
  if (auto* j = std::get_if<ChannelJson>(&m)) return j->json.size();
  return 64;
}

std::size_t round_up(std::size_t n) {
  std::size_t size = batch_limit;
  while (size < n) size *= 2;
  return size;
}

}  // namespace

bool Outbox::push(PageMessage message, std::uint64_t for_generation) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex);
    if (gone || (for_generation != 0 && for_generation != generation)) return false;
    queue.push_back(std::move(message));
    schedule = !std::exchange(scheduled, true);
  }
  if (schedule) {
    auto* self = new std::shared_ptr<Outbox>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<Outbox>*>(data))->flush();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<Outbox>*>(data); });
  }
  return true;
}

void Outbox::flush() {
  {
    std::lock_guard lock(mutex);
    scheduled = false;
  }
  while (view && in_flight.size() < (use_extension ? extension_depth : 1)) {
    std::vector<PageMessage> batch;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return;
      std::size_t size = 0, count = 0;
      while (count < queue.size() && (count == 0 || size < batch_limit))
        size += payload_size(queue[count++], !use_extension);
      batch.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.begin() + count));
      queue.erase(queue.begin(), queue.begin() + count);
    }
    if (use_extension)
      send_frames(std::move(batch));
    else
      send_script(std::move(batch));
  }
}

void Outbox::send_script(std::vector<PageMessage> batch) {
  std::string script = receive_script(batch);
  batch.clear();
  in_flight.push_back(Sent{++tokens, {}, nullptr, false});
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        ticket->outbox->landed(ticket->token);
      },
      new Ticket{shared_from_this(), tokens});
}

void Outbox::send_frames(std::vector<PageMessage> batch) {
  FrameBatch frames = plan_frames(batch);
  std::shared_ptr<SharedBuffer> buffer;
  if (frames.size > 0) {
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if ((*it)->size >= frames.size) {
        buffer = std::move(*it);
        spare.erase(it);
        break;
      }
    }
    if (!buffer) buffer = SharedBuffer::create(round_up(frames.size), ++buffers);
    if (!buffer) return send_script(std::move(batch));  // no memory to share: the slow way still works
    write_frames(frames, batch, buffer->data);
  }
  GVariantBuilder entries;
  g_variant_builder_init(&entries, G_VARIANT_TYPE("a(yutt)"));
  for (const auto& e : frames.entries)
    g_variant_builder_add(&entries, "(yutt)", static_cast<guint8>(e.kind), e.channel, static_cast<guint64>(e.offset),
                          static_cast<guint64>(e.length));
  GVariant* parameters =
      g_variant_new("(ta(yutt))", static_cast<guint64>(buffer ? buffer->serial : 0), &entries);
  // The buffer's descriptor goes with every batch that uses it (the extension maps a
  // buffer once), so a new web process needs no extra step.
  WebKitUserMessage* message = nullptr;
  if (buffer) {
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, buffer->fd, nullptr);  // duplicates it
    message = webkit_user_message_new_with_fd_list(extension::receive_message, parameters, fds);
    g_object_unref(fds);
  } else {
    message = webkit_user_message_new(extension::receive_message, parameters);
  }
  in_flight.push_back(Sent{++tokens, std::move(batch), std::move(buffer), false});
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
        GError* error = nullptr;
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool refused = (answer && std::string_view(webkit_user_message_get_name(answer)) != extension::done_reply) ||
                       (error && error->domain == WEBKIT_USER_MESSAGE_ERROR &&
                        error->code == WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
        if (answer) g_object_unref(answer);
        if (error) g_error_free(error);  // otherwise the page has gone: the batch with it
        if (refused)
          ticket->outbox->refused(ticket->token);
        else
          ticket->outbox->landed(ticket->token);
      },
      new Ticket{shared_from_this(), tokens});
}

void Outbox::landed(std::uint64_t token) {
  for (auto& sent : in_flight)
    if (sent.token == token) sent.done = true;
  while (!in_flight.empty() && in_flight.front().done) {
    auto& buffer = in_flight.front().buffer;
    if (buffer && buffer->size <= buffer_keep && spare.size() < extension_depth) spare.push_back(std::move(buffer));
    in_flight.pop_front();
  }
  flush();
}

void Outbox::refused(std::uint64_t token) {
  // No extension in this web process, or it could not map the buffer (it then refuses
  // every later batch too): this batch and those after it go back to the queue's front,
  // and from now on as scripts.
  auto it = in_flight.begin();
  while (it != in_flight.end() && it->token != token) ++it;
  if (it == in_flight.end()) return;  // for a page that has gone
  use_extension = false;
  spare.clear();
  std::vector<PageMessage> again;
  for (auto at = it; at != in_flight.end(); ++at)
    for (auto& m : at->messages) again.push_back(std::move(m));
  in_flight.erase(it, in_flight.end());
  {
    std::lock_guard lock(mutex);
    queue.insert(queue.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  }
  flush();
}

void Outbox::new_page() {
  {
    std::lock_guard lock(mutex);
    ++generation;
    queue.clear();
  }
  // The old page may still be reading the buffers in flight: they are not written again.
  in_flight.clear();
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex);
    gone = true;
    queue.clear();
  }
  view = nullptr;
  in_flight.clear();
  spare.clear();
}

}  // namespace ovik::webview
