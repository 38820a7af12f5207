/*
 * Reads, parses and changes project .env files on the development server over ssh. Reading runs
 * cat on the server and parses the text with parse_dotenv. Saving checks every name and value
 * first, then hands the changes to the server's `ovik project env` tool, with values on standard
 * input. read_var, read_vars and vars_json convert between Var and the page's JSON, and
 * quoted_literal builds the quoted names shown in error texts.
 */
#include "account/env.hpp"

#include <fmt/format.h>

#include "laptop/config.hpp"

namespace ovik::account {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The offset of the trimmed view inside `text` gives the leading white space to drop; for example,
// "  A=1" gives offset 2 and returns "A=1".
std::string_view trim_start(std::string_view text) {
  auto trimmed = laptop::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Keeps everything up to the end of the trimmed view, so leading white space stays: " a " becomes
// " a".
std::string_view trim_end(std::string_view text) {
  auto trimmed = laptop::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Lines at line feeds, a carriage return before the line feed dropped; a last
// line without a line feed counts, an empty one after the last line feed not.
std::vector<std::string_view> split_lines(std::string_view text) {
  // For example, "A=1\r\nB=2\n" gives "A=1" and "B=2". A carriage return that is not directly
  // before a line feed stays in the line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string unescape_double_quoted(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backslash keeps the next character, and only `n` turns into a line feed ("\t" gives "t").
    // A lone backslash at the end is kept.
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      char next = inner[++i];
      out += next == 'n' ? '\n' : next;
    } else {
      out += inner[i];
    }
  }
  return out;
}

std::string dotenv_value(std::string_view raw) {
  // A quote on one end only does not count as quoting; such a value falls through to the unquoted
  // rule below.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    return unescape_double_quoted(raw.substr(1, raw.size() - 2));
  }
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  // An unquoted value ends at the first " #", so "abc # note" gives "abc" while "a#b" stays whole.
  return std::string(trim_end(raw.substr(0, raw.find(" #"))));
}

laptop::CoreError message(std::string text) { return laptop::CoreError::message(std::move(text)); }

laptop::Expected<void> check_project(std::string_view project) {
  // The project name goes into ssh command lines, so every remote function checks it first.
  if (!laptop::is_project_name(project)) {
    return std::unexpected(message(quoted_literal(project) + " is not a project folder"));
  }
  return {};
}

}  // namespace

json::Result<Var> read_var(const json::Value& value) {
  Var var;
  auto read = json::read_record(value, "struct Var",
                                {json::text_field("key", var.key), json::text_field("value", var.value)});
  if (!read) return std::unexpected(read.error());
  return var;
}

json::Result<std::vector<Var>> read_vars(const json::Value& value) { return json::as_list<Var>(value, read_var); }

json::Json vars_json(const std::vector<Var>& vars) {
  json::Json out = json::Json::array();
  for (const auto& var : vars) {
    json::Json one = json::Json::object();
    one["key"] = var.key;
    one["value"] = var.value;
    out.push_back(std::move(one));
  }
  return out;
}

bool is_env_var_name(std::string_view name) {
  // For example, "_A.1" passes, while "1A" and "A-B" fail.
  if (name.empty() || !(ascii_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(ascii_letter(c) || ascii_digit(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The named escapes come first; `continue` skips the generic control-character test below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 control characters U+0080 to U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      // Every other byte, including other UTF-8 sequences, is copied unchanged.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::vector<Var> parse_dotenv(std::string_view text) {
  std::vector<Var> vars;
  for (auto line : split_lines(text)) {
    line = trim_start(line);
    // Indentation was removed first, so an indented "export " prefix is still dropped.
    if (line.starts_with("export ")) line.remove_prefix(7);
    auto eq = line.find('=');
    // Lines without "=" are skipped. A commented "# A=1" has one but is dropped by the name check
    // below.
    if (eq == std::string_view::npos) continue;
    auto name = trim_end(line.substr(0, eq));
    if (!is_env_var_name(name)) continue;
    auto value = dotenv_value(laptop::trim(line.substr(eq + 1)));
    bool replaced = false;
    // A linear search keeps a name at its first position and overwrites its value; "A=1\nB=2\nA=3"
    // gives A=3 then B=2.
    for (auto& var : vars) {
      if (var.key == name) {
        var.value = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) vars.push_back(Var{std::string(name), std::move(value)});
  }
  return vars;
}

laptop::Expected<std::vector<std::string>> list_projects_remote(laptop::System& system) {
  // Entries failing is_project_name are left out, so every listed name passes check_project later.
  OVIK_TRY(out, system.run("ssh", {"ovik", "ls -1 Code"}));
  if (!out.success) {
    return std::unexpected(message(fmt::format("cannot list the projects: {}", laptop::trim(out.stderr))));
  }
  std::vector<std::string> projects;
  for (auto line : split_lines(out.stdout)) {
    auto name = laptop::trim(line);
    if (laptop::is_project_name(name)) projects.emplace_back(name);
  }
  return projects;
}

laptop::Expected<std::vector<Var>> env_read_remote(laptop::System& system, std::string_view project) {
  OVIK_CHECK(check_project(project));
  // `|| true` makes a missing .env read as empty text, so only a failed ssh run becomes an error.
  OVIK_TRY(out, system.run("ssh", {"ovik", fmt::format("cat Code/{}/.env 2>/dev/null || true", project)}));
  if (!out.success) {
    return std::unexpected(message(fmt::format("cannot read {}/.env: {}", project, laptop::trim(out.stderr))));
  }
  return parse_dotenv(out.stdout);
}

laptop::Expected<void> env_save_remote(laptop::System& system, std::string_view project, const std::vector<Var>& set,
                                       const std::vector<std::string>& unset) {
  OVIK_CHECK(check_project(project));
  // All checks finish before any remote call, so a bad entry leaves the server untouched.
  for (const auto& var : set) {
    if (!is_env_var_name(var.key)) return std::unexpected(message(quoted_literal(var.key) + " is not a valid variable name"));
  }
  for (const auto& name : unset) {
    if (!is_env_var_name(name)) return std::unexpected(message(quoted_literal(name) + " is not a valid variable name"));
  }
  for (const auto& var : set) {
    // A line break would split one KEY=value line of the input into two.
    if (var.value.find('\n') != std::string::npos) {
      return std::unexpected(message(fmt::format("{} has a line break; put it on one line", var.key)));
    }
  }
  auto run = [&system](const std::string& line, std::optional<std::string_view> input) -> laptop::Expected<void> {
    OVIK_TRY(out, system.run("ssh", {"ovik", line}, input));
    if (!out.success) return std::unexpected(message(std::string(laptop::trim(out.stderr))));
    return {};
  };
  if (!set.empty()) {
    std::string input;
    // Values travel only on standard input, one KEY=value per line, never on the command line.
    for (const auto& var : set) input += fmt::format("{}={}\n", var.key, var.value);
    OVIK_CHECK(run(fmt::format("ovik project env set {} --stdin", project), input));
  }
  // Setting runs first; if it fails, no unset runs.
  if (!unset.empty()) {
    std::string line = fmt::format("ovik project env unset {}", project);
    // Names are appended unquoted; the check above limits them to letters, digits, "_" and ".".
    for (const auto& name : unset) line += " " + name;
    OVIK_CHECK(run(line, std::nullopt));
  }
  return {};
}

}  // namespace ovik::account
