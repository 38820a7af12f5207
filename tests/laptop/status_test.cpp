/*
 * Checks status_view, which reads the saved connection from the configuration directory and turns
 * its checks of the tailnet, SSH, DNS, file sync and sharing into a five-line report, connected
 * and healthy flags, and a list of site folders. A scripted FakeSystem answers for tailscale, ssh,
 * mutagen and name lookups. Each test changes one piece of a healthy world and checks which report
 * line, and which flags, follow.
 */
#include <gtest/gtest.h>

#include <functional>

#include "laptop/config.hpp"
#include "laptop/status.hpp"
#include "tests/laptop/connect_fixture.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;

void save_connection(const fs::path& home, const std::string& server, const fs::path& code) {
  auto bytes = laptop_config_json({server, "100.64.0.7", code});
  test::write_text(config_dir_in(home) / "laptop.json", *bytes);
}

// A connected laptop whose every check passes.
void script_healthy(FakeSystem& system) {
  system.on("tailscale", {"status", "--json"}, FakeSystem::ok(test::tailnet_report()));
  // Status logs in through the ovik host alias, not through dev@address as the SSH probe does.
  system.on("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "ovik", "true"}, FakeSystem::ok());
  // The Status line of the code session's listing is what the File sync line shows.
  system.on("mutagen", {"sync", "list", "ovik-code"},
            FakeSystem::ok("Name: ovik-code\nIdentifier: sync_1\nAlpha:\n\tURL: /x\nStatus: Watching for changes\n"));
  // The share session only needs to be listed successfully to count as ok.
  system.on("mutagen", {"sync", "list", "ovik-share"}, FakeSystem::ok("Name: ovik-share\n"));
}

// The probe name answers the server's address.
void resolve_to_server(FakeSystem& system) { system.resolve_table["ovik-probe.ovik.test"] = {"100.64.0.7"}; }

TEST(Status, NotConnected) {
  test::TempDir home;
  FakeSystem system;
  auto view = status_view(system, home.path());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->serialize(),
            R"({"connected":false,"healthy":false,"server":null,)"
            R"("report":"this laptop is not connected yet; run ovik laptop connect","sites":[]})");
  // Without laptop.json no check runs and no program is called.
  EXPECT_TRUE(system.calls.empty());

  // A missing home is an error, not a view that says not connected.
  auto no_home = status_view(system, std::nullopt);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().text(), "the home directory is not set");
}

TEST(Status, DamagedConnectionHasNoServer) {
  test::TempDir home;
  FakeSystem system;
  // A missing code_dir makes the saved connection damaged: the view is not connected, has no
  // server name, and the report gives the parse error.
  test::write_text(config_dir_in(home.path()) / "laptop.json", R"({"server": "devbox", "address": "1"})");
  auto view = status_view(system, home.path());
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->connected);
  EXPECT_FALSE(view->server);
  EXPECT_TRUE(view->report.starts_with("~/.config/ovik/laptop.json is damaged: missing field `code_dir`"))
      << view->report;
}

TEST(Status, HealthyReportAndSites) {
  test::TempDir home;
  FakeSystem system;
  script_healthy(system);
  resolve_to_server(system);
  fs::path code = home / "Code";
  // Only web and blog among these count as sites, because underscore and dot names are skipped.
  // The file and the dangling link are skipped too, while the link to a folder counts.
  for (auto name : {"web", "_private", ".git", "blog"}) fs::create_directories(code / name);
  test::write_text(code / "notes.txt", "a file");
  fs::create_directories(home / "elsewhere/linked");
  fs::create_symlink(home / "elsewhere/linked", code / "linked");
  fs::create_symlink(home / "nowhere", code / "dangling");
  save_connection(home.path(), "devbox", code);
  // api has no folder but is listed in sync.json, so the sites merge configured projects with
  // folders, sorted by name.
  test::write_text(config_dir_in(home.path()) / "sync.json",
                   R"({"version": 1, "enabled": true, "ignores": [], "server_only": [], "projects": ["web", "api"]})");

  auto view = status_view(system, home.path());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->report,
            "Server:     devbox (100.64.0.7, online)\n"
            "SSH:        ok\n"
            "DNS:        ok\n"
            "File sync:  Watching for changes\n"
            "Sharing:    ok\n");
  EXPECT_TRUE(view->connected);
  EXPECT_TRUE(view->healthy);
  EXPECT_EQ(view->server, "devbox");
  EXPECT_EQ(view->sites, (std::vector<std::string>{"api", "blog", "linked", "web"}));
  auto json = view->to_json();
  // to_json keeps connected as its first key, and serialize equals a dump of to_json.
  EXPECT_EQ(json.begin().key(), "connected");
  EXPECT_EQ(json.dump(), view->serialize());
}

// One row per line value: what differs from the healthy world, and the report.
TEST(Status, LineValues) {
  // Each row is applied on top of the healthy world. healthy defaults to false and server defaults
  // to devbox.
  struct Row {
    const char* name;
    std::function<void(FakeSystem&, const fs::path& home)> tweak;
    std::string report;
    bool healthy = false;
    std::string server = "devbox";
  };
  const std::string hint =
      "point it at systemd-resolved with `sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf` "
      "(NetworkManager follows), then run ovik laptop connect again";
  // The Mutagen and sharing rows stay healthy, while the server, DNS and SSH rows do not. So only
  // those three lines decide the healthy flag here.
  const std::vector<Row> rows = {
      {"server offline, the name still resolves to its address",
       [](FakeSystem& s, const fs::path&) { s.resolve_table["ovik-probe.ovik.test"] = {"100.64.0.9"}; },
       "Server:     sleepy (sleepy is offline on your tailnet; check the server with 'sudo ovik host status')\n"
       "SSH:        ok\nDNS:        *.ovik.test resolves to 100.64.0.9, not the server\n"
       "File sync:  Watching for changes\nSharing:    ok\n",
       false, "sleepy"},
      {"two other addresses",
       [](FakeSystem& s, const fs::path&) { s.resolve_table["ovik-probe.ovik.test"] = {"10.0.0.1", "10.0.0.2"}; },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\n"
       "DNS:        *.ovik.test resolves to 10.0.0.1, 10.0.0.2, not the server\n"
       "File sync:  Watching for changes\nSharing:    ok\n"},
      {"nothing resolves, resolved not in use",
       [](FakeSystem& s, const fs::path&) {
         s.resolve_table.clear();
         // When no name resolves, the advice depends on /etc/resolv.conf, which is read through
         // host_path. A plain nameserver line earns the symlink hint, while the healthy default
         // gets "run ovik laptop connect".
         test::write_text(s.host_path("/etc/resolv.conf"), "nameserver 1.1.1.1\n");
       },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        *.ovik.test does not resolve: " + hint +
           "\nFile sync:  Watching for changes\nSharing:    ok\n"},
      {"nothing resolves, resolved in use", [](FakeSystem& s, const fs::path&) { s.resolve_table.clear(); },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\n"
       "DNS:        *.ovik.test does not resolve; run ovik laptop connect\n"
       "File sync:  Watching for changes\nSharing:    ok\n"},
      {"login refused",
       [](FakeSystem& s, const fs::path&) {
         s.on("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "ovik", "true"}, FakeSystem::failed("denied"));
       },
       "Server:     devbox (100.64.0.7, online)\nSSH:        cannot log in\nDNS:        ok\n"
       "File sync:  Watching for changes\nSharing:    ok\n"},
      {"Mutagen not installed",
       [](FakeSystem& s, const fs::path&) {
         // Mutagen runs but fails: both lines report that there is no session.
         s.on_prefix("mutagen", {}, FakeSystem::failed("mutagen: not found"));
       },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        ok\n"
       "File sync:  no session; run ovik laptop connect\nSharing:    no session; run ovik laptop sync\n",
       true},
      {"Mutagen cannot start", [](FakeSystem& s, const fs::path&) { s.fail("mutagen", EACCES); },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        ok\n"
       "File sync:  Mutagen is not installed\nSharing:    no session; run ovik laptop sync\n",
       true},
      {"a listing without a status line",
       [](FakeSystem& s, const fs::path&) {
         // A listing without a Status line shows running.
         s.on("mutagen", {"sync", "list", "ovik-code"}, FakeSystem::ok("Name: ovik-code\r\n"));
       },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        ok\n"
       "File sync:  running\nSharing:    ok\n",
       true},
      {"sharing off",
       [](FakeSystem&, const fs::path& home) { test::write_text(config_dir_in(home) / "shots-off", ""); },
       "Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        ok\n"
       "File sync:  Watching for changes\nSharing:    off\n",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir home;
    FakeSystem system;
    save_connection(home.path(), row.server, home / "Code");
    resolve_to_server(system);
    // The tweak runs before script_healthy. The expected reports show that a command scripted by
    // the tweak keeps its tweaked answer even though script_healthy scripts it again afterwards.
    row.tweak(system, home.path());
    script_healthy(system);
    auto view = status_view(system, home.path());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->report, row.report);
    EXPECT_TRUE(view->connected);
    EXPECT_EQ(view->healthy, row.healthy);
    if (std::string(row.name) == "sharing off") {
      // With sharing off, the share session is not listed at all.
      for (const auto& call : system.calls) EXPECT_NE(call.line(), "mutagen sync list ovik-share");
    }
  }
}

TEST(Status, SshThatCannotStartEndsTheReport) {
  test::TempDir home;
  FakeSystem system;
  // When ssh cannot be started, the whole report ends: the view is not connected, and its report
  // is just the OS error text.
  system.fail("ssh", ENOENT);
  script_healthy(system);
  save_connection(home.path(), "devbox", home / "Code");
  auto view = status_view(system, home.path());
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->connected);
  EXPECT_FALSE(view->healthy);
  EXPECT_EQ(view->server, "devbox");
  EXPECT_EQ(view->report, "No such file or directory (os error 2)");
}

TEST(SiteFolders, ListingOrderAndRules) {
  test::TempDir dir;
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "_x");
  fs::create_directories(dir / ".y");
  // Only b is a site. Underscore and dot prefixes, a name that is not UTF-8, and a plain file are
  // all skipped.
  fs::create_directories(dir / std::string("bad\xFF"));
  test::write_text(dir / "file", "");
  auto names = site_folders(fs::directory_iterator(dir.path()));
  EXPECT_EQ(names, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace ovik::laptop
