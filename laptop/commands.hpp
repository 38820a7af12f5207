#pragma once
// The laptop connection's command bodies, as the command table calls them:
// each runs with the real System and the user's home folder and answers its
// value or one error text.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "laptop/error.hpp"

namespace ovik::laptop {

// `connect` (server, codeDir, force): the progress text; on failure the
// progress text, a line feed and the error.
Expected<std::string> connect(std::string_view server, std::string_view code_dir, bool force);

// `status`: the StatusView as JSON.
Expected<json::Json> status();

// `disconnect`: the progress text; on failure the error alone.
Expected<std::string> disconnect();

// `setup_tailnet`: the TailnetState as JSON.
Expected<json::Json> setup_tailnet();

// `setup_ssh` (id, server): "ready", or the state of the key upload.
Expected<std::string> setup_ssh(std::uint64_t id, std::string_view server);

// `setup_ssh_ready` (server): whether the laptop can log in.
Expected<bool> setup_ssh_ready(std::string_view server);

}  // namespace ovik::laptop
