#pragma once
// What the framework and its web-process extension say to each other (user messages).
//
// To the page: `receive_message` with parameters "(ta(yutt))": the serial of the shared
// buffer the batch was laid out in (0: none), then one entry per message (kind, channel,
// offset, length; see FrameEntry). A batch that uses a buffer carries its memfd as the
// only fd; the extension maps each buffer once. It hands the batch to the bridge's
// `__receive` and replies `done_reply`, or `refused_reply` when it cannot read the batch,
// and then refuses every later one, so that the framework can send them all again as
// scripts in order. No reply handler at all means no extension.
//
// The extension's initialization data is the pages' origin ("<scheme>://localhost") as a
// string: batches go only to main frames showing one of our pages.

namespace ovik::webview::extension {

inline constexpr const char* receive_message = "ovik-webview-receive-1";
inline constexpr const char* done_reply = "ovik-webview-done";
inline constexpr const char* refused_reply = "ovik-webview-refused";
inline constexpr const char* receive_parameters = "(ta(yutt))";

}  // namespace ovik::webview::extension
