#pragma once
// The fake `mutagen` (tests/support/fake-mutagen) first on PATH, with its
// session store, call log and failure switches. Header-only.
//
//   FakeBin bin;
//   FakeMutagen mutagen(bin);          // `mutagen` now answers from a fresh store
//   mutagen.seed("photos", "/home/u/Code", "nas:/photos");  // another tool's session
//   mutagen.fail("flush", "Error: unable to connect to beta");
//   ... run the code under test ...
//   mutagen.call_lines();              // {"version", "sync list ovik-code", ...}
//   mutagen.sessions();                // what is left in the store

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "laptop/system.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::test {

class FakeMutagen {
 public:
  struct Session {
    std::string identifier;
    std::optional<std::string> name;
    std::string mode;
    std::vector<std::string> ignores;
    std::string alpha;
    std::string beta;
  };

  // Installs `mutagen` into `bin`.
  explicit FakeMutagen(FakeBin& bin) {
    bin.add("mutagen", "exec /usr/bin/python3 " + laptop::shell_quote(support_file("fake-mutagen").string()) +
                           " --state " + laptop::shell_quote(state_.path().string()) + " \"$@\"\n");
  }

  const std::filesystem::path& state_dir() const { return state_.path(); }

  // Every call's argument list, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(state_ / "calls.log");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return out;
  }
  // The calls as "arg1 arg2 ..." lines.
  std::vector<std::string> call_lines() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
      std::string line;
      for (const auto& a : call) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  void clear_calls() const { std::filesystem::remove(state_ / "calls.log"); }

  std::vector<Session> sessions() const {
    std::vector<Session> out;
    std::ifstream in(state_ / "sessions.json");
    if (!in) return out;
    auto doc = nlohmann::json::parse(in);
    for (const auto& s : doc) {
      Session one;
      one.identifier = s.at("identifier").get<std::string>();
      if (!s.at("name").is_null()) one.name = s.at("name").get<std::string>();
      one.mode = s.at("mode").get<std::string>();
      one.ignores = s.at("ignores").get<std::vector<std::string>>();
      one.alpha = s.at("alpha").get<std::string>();
      one.beta = s.at("beta").get<std::string>();
      out.push_back(std::move(one));
    }
    return out;
  }
  std::vector<Session> sessions_named(const std::string& name) const {
    std::vector<Session> out;
    for (auto& s : sessions())
      if (s.name == name) out.push_back(s);
    return out;
  }

  // Adds a session as if another tool (or an earlier run) had made it; an
  // empty name makes an unnamed session.
  Session seed(std::optional<std::string> name, std::string alpha, std::string beta,
               std::string mode = "two-way-safe", std::vector<std::string> ignores = {}) {
    auto doc = nlohmann::json::array();
    if (std::ifstream in(state_ / "sessions.json"); in) doc = nlohmann::json::parse(in);
    Session s{"sync_seeded" + std::to_string(doc.size() + 1) + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", name, mode,
              ignores, alpha, beta};
    doc.push_back({{"identifier", s.identifier},
                   {"name", name ? nlohmann::json(*name) : nlohmann::json()},
                   {"mode", s.mode},
                   {"ignores", s.ignores},
                   {"alpha", s.alpha},
                   {"beta", s.beta}});
    std::ofstream(state_ / "sessions.json") << doc.dump(2);
    return s;
  }

  // Makes a verb (version, create, list, flush, terminate) fail with this
  // standard error, for every session or for one session name.
  void fail(const std::string& verb, const std::string& error_text = "Error: injected failure",
            const std::optional<std::string>& name = std::nullopt) const {
    write_text(fail_path(verb, name), error_text);
  }
  void heal(const std::string& verb, const std::optional<std::string>& name = std::nullopt) const {
    std::filesystem::remove(fail_path(verb, name));
  }

 private:
  std::filesystem::path fail_path(const std::string& verb, const std::optional<std::string>& name) const {
    return state_ / ("fail-" + verb + (name ? "-" + *name : ""));
  }
  TempDir state_;
};

}  // namespace ovik::test
