#pragma once
// Project environment variables: the server's ~/Code projects and their
// `.env` files. The file is read over ssh and parsed here; changes go to the
// server's `ovik project env` tool, which owns the file.

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "laptop/error.hpp"
#include "laptop/system.hpp"

namespace ovik::account {

struct Var {
  std::string key;
  std::string value;
  friend bool operator==(const Var&, const Var&) = default;
};

// A Var from the page: an object with the string members `key` and `value`,
// both required, neither repeated; other members ignored.
json::Result<Var> read_var(const json::Value& value);
json::Result<std::vector<Var>> read_vars(const json::Value& value);
// [{"key": …, "value": …}, …] in the list's order.
json::Json vars_json(const std::vector<Var>& vars);

// Not empty; an ASCII letter or "_" first; then ASCII letters, digits, "_", ".".
bool is_env_var_name(std::string_view name);

// The text in double quotes with quotes, backslashes and control characters
// escaped, as the error texts show a name.
std::string quoted_literal(std::string_view text);

// The variables of a `.env` text in the order names first appear, each with
// its last value.
std::vector<Var> parse_dotenv(std::string_view text);

laptop::Expected<std::vector<std::string>> list_projects_remote(laptop::System& system);
laptop::Expected<std::vector<Var>> env_read_remote(laptop::System& system, std::string_view project);
// Checks every name and value before anything runs on the server; values go
// on standard input only.
laptop::Expected<void> env_save_remote(laptop::System& system, std::string_view project, const std::vector<Var>& set,
                                       const std::vector<std::string>& unset);

}  // namespace ovik::account
