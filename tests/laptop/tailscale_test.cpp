#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/json.hpp"
#include "laptop/mutagen.hpp"
#include "laptop/progress.hpp"
#include "laptop/tailscale.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

using test::FakeSystem;

// A status report as the client prints it, with members the reader skips.
const std::string kRunning = R"({
  "Version": "1.60.0",
  "BackendState": "Running",
  "Self": {"HostName": "laptop", "DNSName": "laptop.tail1.ts.net.", "Online": true},
  "Peer": {
    "nodekey:c": {"HostName": "web", "DNSName": "web.tail1.ts.net.", "TailscaleIPs": ["100.64.0.9"], "Online": false,
                  "OS": "linux", "Tags": ["x"]},
    "nodekey:a": {"HostName": "DEVBOX", "DNSName": "devbox.tail1.ts.net.",
                  "TailscaleIPs": ["100.64.0.7", "fd7a:115c:a1e0::7"], "Online": true},
    "nodekey:b": {"HostName": "other", "DNSName": "DevBox2.tail1.ts.net.", "TailscaleIPs": ["100.64.0.8"],
                  "Online": true}
  }
})";

Status parsed(const std::string& text) {
  auto status = parse_tailscale_status(text);
  EXPECT_TRUE(status) << status.error().text();
  return status ? *status : Status{};
}

FakeSystem& with_status(FakeSystem& system, const std::string& out, bool success = true) {
  return system.on("tailscale", {"status", "--json"}, {out, "", success});
}

TEST(TailscaleStatus, ReadsTheClientsReport) {
  auto status = parsed(kRunning);
  EXPECT_EQ(status.backend_state, "Running");
  ASSERT_TRUE(status.peer);
  ASSERT_EQ(status.peer->size(), 3u);
  EXPECT_EQ(status.peer->begin()->first, "nodekey:a");
  EXPECT_EQ(status.peer->at("nodekey:a").tailscale_ips, (std::vector<std::string>{"100.64.0.7", "fd7a:115c:a1e0::7"}));
  // Absent members take their defaults; a repeated peer key keeps the last value.
  auto sparse = parsed(R"({"BackendState":"Running","Peer":{"k":{"HostName":"x"},"k":{"DNSName":"y.z"}}})");
  ASSERT_EQ(sparse.peer->size(), 1u);
  EXPECT_EQ(sparse.peer->at("k"), (Peer{"", "y.z", {}, false}));
  EXPECT_FALSE(parsed(R"({"BackendState":"Stopped","Peer":null})").peer);
  EXPECT_FALSE(parsed(R"({"BackendState":"Stopped"})").peer);
}

TEST(TailscaleStatus, UnreadableReports) {
  const char* bad[] = {
      R"({"Peer":{}})",                                             // no BackendState
      R"({"BackendState":null})",                                   // null where a text belongs
      R"({"BackendState":"Running","Peer":{"k":{"Online":"yes"}}})",
      R"({"BackendState":"Running","Peer":{"k":{"TailscaleIPs":[1]}}})",
      R"({"BackendState":"Running","Peer":{"k":{"HostName":"a","HostName":"b"}}})",
      R"({"BackendState":"Running","BackendState":"Running"})",
      R"({"BackendState":"Running"} trailing)",
      R"({"BackendState":"Running","Peer":[]})",
      R"({"BackendState":"Running","Peer":{"k":{"HostName":null}}})",
      R"({"BackendState":"Running","Peer":{"k":{"DNSName":7}}})",
      R"({"BackendState":"Running","Peer":{"k":{"TailscaleIPs":null}}})",
      R"({"BackendState":"Running","Peer":{"k":{"Online":null}}})",
      R"({"BackendState":"Running","Peer":{"k":null}})",
      R"({"BackendState":"Running","Peer":null,"Peer":null})",
  };
  for (const char* text : bad) {
    FakeSystem system;
    with_status(system, text);
    auto status = tailscale_status(system, Platform::Linux);
    ASSERT_FALSE(status) << text;
    EXPECT_TRUE(status.error().text().starts_with("cannot read 'tailscale status': ")) << status.error().text();
    EXPECT_NE(status.error().text().find(" at line "), std::string::npos) << status.error().text();
  }
}

TEST(TailscaleStatus, NoClient) {
  // Not installed (the runner's not-found answer), failed without output, or not startable.
  FakeSystem missing;
  EXPECT_FALSE(*tailscale_status(missing, Platform::Linux));
  FakeSystem silent;
  with_status(silent, "", false);
  EXPECT_FALSE(*tailscale_status(silent, Platform::Linux));
  FakeSystem broken;
  broken.fail("tailscale", EACCES);
  EXPECT_FALSE(*tailscale_status(broken, Platform::Linux));
  // A failed run that printed a report is read as usual.
  FakeSystem failed_with_json;
  with_status(failed_with_json, R"({"BackendState":"NeedsLogin"})", false);
  auto status = tailscale_status(failed_with_json, Platform::Linux);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->backend_state, "NeedsLogin");
}

TEST(TailscalePeers, MachineNamesAndMatching) {
  EXPECT_EQ(machine_name("devbox.tail1.ts.net."), "devbox");
  EXPECT_EQ(machine_name("devbox"), "devbox");
  EXPECT_EQ(machine_name(".x"), "");
  EXPECT_EQ(machine_name(""), "");

  auto status = parsed(kRunning);
  struct Case { std::string wanted; std::string found_key; };
  const Case cases[] = {
      {"devbox", "nodekey:a"},        // DNS label, other case
      {"DevBox", "nodekey:a"},
      {"100.64.0.8", "nodekey:b"},    // a tailnet address
      {"devbox2", "nodekey:b"},
      {"OTHER", "nodekey:b"},         // host name, other case
      {"devbox.tail1.ts.net.", ""},   // the whole DNS name is no match
      {"devbo", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const Peer* peer = find_peer(status, c.wanted);
    if (c.found_key.empty()) {
      EXPECT_EQ(peer, nullptr) << c.wanted;
    } else {
      EXPECT_EQ(peer, &status.peer->at(c.found_key)) << c.wanted;
    }
  }
  EXPECT_EQ(find_peer(Status{"Running", std::nullopt}, "x"), nullptr);
  EXPECT_EQ(first_ipv4(Peer{"", "", {"fd7a::1", "100.1.2.3", "100.9.9.9"}, true}), "100.1.2.3");
  EXPECT_EQ(first_ipv4(Peer{"", "", {"fd7a::1"}, true}), std::nullopt);
}

TEST(TailscalePeers, NoMachineTextListsSortedNames) {
  auto status = parsed(R"({"BackendState":"Running","Peer":{
      "1":{"DNSName":"b.x."},"2":{"DNSName":"a.x."},"3":{"DNSName":"B.x."},"4":{"DNSName":""},"5":{"DNSName":"a.y."}}})");
  EXPECT_EQ(no_machine_error(status, "zz"),
            "no machine called 'zz' on your tailnet (found: , B, a, a, b); pass --server <name>");
  EXPECT_EQ(no_machine_error(Status{"Running", std::nullopt}, "ovik"),
            "no machine called 'ovik' on your tailnet (found: none); pass --server <name>");
}

TEST(FindServer, AnswersAndFailures) {
  const std::string missing =
      "Tailscale is not installed; install it from https://tailscale.com/download and log in with the account your "
      "server uses";
  struct Case {
    std::string report;  // empty: the client is not installed
    std::string wanted;
    std::string answer;  // the address, or the error text
  };
  const Case cases[] = {
      {kRunning, "devbox", "100.64.0.7"},
      {kRunning, "DEVBOX", "100.64.0.7"},
      {"", "devbox", missing},
      {R"({"BackendState":"running"})", "devbox", "Tailscale is running; open it and log in with the account your server uses"},
      {R"({"BackendState":"NeedsLogin"})", "devbox",
       "Tailscale is NeedsLogin; open it and log in with the account your server uses"},
      {kRunning, "nope", "no machine called 'nope' on your tailnet (found: DevBox2, devbox, web); pass --server <name>"},
      {R"({"BackendState":"Running","Peer":null})", "ovik",
       "no machine called 'ovik' on your tailnet (found: none); pass --server <name>"},
      {kRunning, "WEB", "WEB is offline on your tailnet; check the server with 'sudo ovik host status'"},
      // The first match wins even when offline; a later online one is not tried.
      {R"({"BackendState":"Running","Peer":{"a":{"DNSName":"s.x","TailscaleIPs":["100.1.1.1"]},
          "b":{"DNSName":"s.y","TailscaleIPs":["100.2.2.2"],"Online":true}}})",
       "s", "s is offline on your tailnet; check the server with 'sudo ovik host status'"},
      {R"({"BackendState":"Running","Peer":{"a":{"DNSName":"s.x","TailscaleIPs":["fd7a::1"],"Online":true}}})", "s",
       "s has no IPv4 tailnet address"},
      {R"({"BackendState":"Running","Peer":{"a":{"DNSName":"s.x","TailscaleIPs":["100.1.1.1;x"],"Online":true}}})",
       "s", "unexpected tailnet address '100.1.1.1;x'"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    if (!c.report.empty()) with_status(system, c.report);
    auto address = find_server(system, c.wanted, Platform::Linux);
    EXPECT_EQ(address ? *address : address.error().text(), c.answer) << c.report;
    EXPECT_EQ(system.call_lines(), std::vector<std::string>{"tailscale status --json"});
  }
}

TEST(TailnetMachines, States) {
  struct Case { std::string report; std::string json; };
  const Case cases[] = {
      {"", R"({"state":"missing"})"},
      {R"({"BackendState":"Stopped"})", R"({"state":"logged_out","backend":"Stopped"})"},
      {R"({"BackendState":"RUNNING"})", R"({"state":"logged_out","backend":"RUNNING"})"},
      {R"({"BackendState":"Running"})", R"({"state":"running","peers":[]})"},
      {R"({"BackendState":"Running","Peer":null})", R"({"state":"running","peers":[]})"},
      {R"({"BackendState":"Running","Peer":{"1":{"DNSName":"b.x","Online":true},"2":{"DNSName":"a.x","Online":true},
          "3":{"DNSName":"a.y"},"4":{"DNSName":"B.x"},"5":{"DNSName":"a.z","Online":true}}})",
       R"({"state":"running","peers":[["B",false],["a",false],["a",true],["a",true],["b",true]]})"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    if (!c.report.empty()) with_status(system, c.report);
    auto answer = setup_tailnet(system);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*json::compact(*answer), c.json);
  }
  FakeSystem broken;
  with_status(broken, "{");
  auto answer = setup_tailnet(broken);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("cannot read 'tailscale status': "));
}

TEST(CommandExists, QuotesTheName) {
  FakeSystem system;
  system.on("sh", {"-c", "command -v 'tailscale'"}, FakeSystem::ok("/usr/bin/tailscale\n"));
  EXPECT_TRUE(command_exists(system, "tailscale"));
  EXPECT_FALSE(command_exists(system, "x; touch /tmp/owned"));
  EXPECT_EQ(system.calls.back().args, (std::vector<std::string>{"-c", "command -v 'x; touch /tmp/owned'"}));
  FakeSystem broken;
  broken.fail("sh", EACCES);
  EXPECT_FALSE(command_exists(broken, "tailscale"));
}

TEST(CommandExists, RealShell) {
  RealSystem system;
  EXPECT_TRUE(command_exists(system, "sh"));
  EXPECT_FALSE(command_exists(system, "no-such-program-here"));
  test::TempDir dir;
  auto marker = dir / "owned";
  EXPECT_FALSE(command_exists(system, "x; touch " + marker.string()));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// --------------------------------------------------------------- install

const std::string kScript = "#!/bin/sh\necho installing tailscale\n";

TailscaleInstall test_install(std::string digest = sha256_hex(kScript)) {
  return {"https://tailscale.example/download", "https://tailscale.example/install.sh", std::move(digest)};
}

// curl writes the script to the file after -o.
FakeSystem::Answer serve(std::string body, bool success = true) {
  return [body, success](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    for (std::size_t i = 0; i + 1 < call.args.size(); ++i)
      if (call.args[i] == "-o") test::write_text(call.args[i + 1], body);
    return CommandOutput{"", success ? "" : "curl: (22) 404", success};
  };
}

const std::string kFound = "command -v 'tailscale'";

TEST(EnsureTailscale, PresentClientIsLeftAlone) {
  FakeSystem system;
  system.on("sh", {"-c", kFound}, FakeSystem::ok("/usr/bin/tailscale\n"));
  MemoryProgress progress;
  ASSERT_TRUE(ensure_tailscale(system, Platform::Linux, progress, test_install()));
  EXPECT_EQ(progress.bytes(), "");
  EXPECT_EQ(system.call_lines(), std::vector<std::string>{"sh -c " + kFound});
}

TEST(EnsureTailscale, InstallsTheCheckedScriptThroughPkexec) {
  FakeSystem system;
  system.on("sh", {"-c", kFound}, FakeSystem::failed(), 1).on("sh", {"-c", kFound}, FakeSystem::ok("/x/tailscale"));
  system.on_any("curl", serve(kScript));
  system.on_status("pkexec", true);
  MemoryProgress progress;
  ASSERT_TRUE(ensure_tailscale(system, Platform::Linux, progress, test_install()));
  EXPECT_EQ(progress.bytes(),
            "  Installing Tailscale from its official repository (asks for your password)\n"
            "  Sign in with the Tailscale account your server uses:\n");
  ASSERT_EQ(system.calls.size(), 5u);
  const auto& curl = system.calls[1];
  ASSERT_EQ(curl.args.size(), 4u);
  EXPECT_EQ(curl.args[0], "-fsSL");
  EXPECT_EQ(curl.args[1], "-o");
  EXPECT_EQ(curl.args[3], "https://tailscale.example/install.sh");
  // The download went to a private folder that is gone afterwards.
  auto folder = std::filesystem::path(curl.args[2]).parent_path();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // What runs as administrator is the checked text itself.
  EXPECT_TRUE(system.calls[2].status);
  EXPECT_EQ(system.calls[2].program, "pkexec");
  EXPECT_EQ(system.calls[2].args, (std::vector<std::string>{"sh", "-c", kScript}));
  EXPECT_EQ(system.calls[3].line(), "sh -c " + kFound);
  EXPECT_EQ(system.calls[4].line(), "pkexec tailscale up");
  EXPECT_TRUE(system.calls[4].status);
}

TEST(EnsureTailscale, Failures) {
  const std::string failed = "installing Tailscale failed; install it from https://tailscale.example/download";
  struct Case {
    std::string name;
    std::string served;
    bool curl_ok;
    std::string digest;
    std::optional<Expected<bool>> install;  // pkexec's answer; nothing: never asked
    bool found_after;
    std::string error;
  };
  const Case cases[] = {
      {"download fails", kScript, false, sha256_hex(kScript), std::nullopt, false, failed},
      {"other digest", kScript + "rm -rf /\n", true, sha256_hex(kScript), std::nullopt, false, failed},
      {"empty script", "", true, sha256_hex(""), std::nullopt, false, failed},
      {"digest not pinned", kScript, true, std::string(64, '0'), std::nullopt, false, failed},
      {"cancelled", kScript, true, sha256_hex(kScript), Expected<bool>(false), false, failed},
      {"still missing", kScript, true, sha256_hex(kScript), Expected<bool>(true), false, failed},
      {"no pkexec", kScript, true, sha256_hex(kScript),
       Expected<bool>(std::unexpected(CoreError::os(ENOENT))), false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.on("sh", {"-c", kFound}, FakeSystem::failed(), 1)
        .on("sh", {"-c", kFound}, c.found_after ? FakeSystem::ok() : FakeSystem::failed());
    system.on_any("curl", serve(c.served, c.curl_ok));
    if (c.install) system.on_status("pkexec", *c.install);
    MemoryProgress progress;
    auto done = ensure_tailscale(system, Platform::Linux, progress, test_install(c.digest));
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text(), c.error) << c.name;
    EXPECT_EQ(progress.bytes(), "  Installing Tailscale from its official repository (asks for your password)\n")
        << c.name;
    auto pkexec = system.calls_of("pkexec");
    EXPECT_EQ(pkexec.size(), c.install ? 1u : 0u) << c.name;  // never `tailscale up` after a failure
  }
}

TEST(EnsureTailscale, PinnedSettingsAndOtherPlatforms) {
  auto pinned = pinned_tailscale_install();
  EXPECT_EQ(pinned.download_page, "https://tailscale.com/download");
  EXPECT_EQ(pinned.script_sha256.size(), 64u);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  FakeSystem system;
  MemoryProgress progress;
  EXPECT_TRUE(ensure_tailscale(system, Platform::MacOS, progress));
  EXPECT_TRUE(system.calls.empty());
}

// A curl that copies `served` to the file after -o.
void add_curl(test::FakeBin& bin, const std::filesystem::path& served) {
  bin.add("curl", "out=''\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && { out=$2; shift; }; shift; done\n"
                  "cp " + shell_quote(served.string()) + " \"$out\"\n");
}

// The real runner against recording programs on PATH: curl serving a
// fixture, and a pkexec that records the script it was given and never runs
// it (the install "puts" tailscale on PATH by creating a stand-in).
TEST(EnsureTailscale, RealProgramsOnPath) {
  test::TempDir served;
  test::write_text(served / "install.sh", kScript);
  RealSystem system;
  {
    test::FakeBin bin;
    add_curl(bin, served / "install.sh");
    auto q = [&](const char* name) { return shell_quote((bin.dir() / name).string()); };
    bin.add("pkexec", "if [ \"$1\" = sh ]; then printf '%s' \"$3\" > " + q("script") + "; printf '#!/bin/sh\\n' > " +
                          q("tailscale") + "; chmod +x " + q("tailscale") + "; fi\necho \"$*\" >> " + q("pkexec.log") +
                          "\n");
    MemoryProgress progress;
    auto done = ensure_tailscale(system, Platform::Linux, progress, test_install());
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(test::read_text(bin.dir() / "script"), kScript);
    EXPECT_EQ(test::read_text(bin.dir() / "pkexec.log"), "sh -c " + kScript + "\ntailscale up\n");
  }
  // A cancelled prompt (126) and a missing polkit agent (127) are failures.
  for (int status : {126, 127}) {
    test::FakeBin bin;
    add_curl(bin, served / "install.sh");
    bin.add("pkexec", "exit " + std::to_string(status) + "\n");
    MemoryProgress progress;
    auto failed = ensure_tailscale(system, Platform::Linux, progress, test_install());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "installing Tailscale failed; install it from https://tailscale.example/download");
  }
}

TEST(SetupTailnet, RealRunnerWithRecordedClient) {
  test::FakeBin bin;
  bin.add("tailscale", "[ \"$*\" = 'status --json' ] || exit 3\ncat <<'EOF'\n" + kRunning + "\nEOF\n");
  RealSystem system;
  auto answer = setup_tailnet(system);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*json::compact(*answer), R"({"state":"running","peers":[["DevBox2",true],["devbox",true],["web",false]]})");
  auto address = find_server(system, "devbox", Platform::Linux);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "100.64.0.7");
}

}  // namespace
}  // namespace ovik::laptop
