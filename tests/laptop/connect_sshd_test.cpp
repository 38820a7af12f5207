// Connect, status and disconnect end to end with the real runner: a real
// loopback sshd behind the alias `ovik`, and fakes on PATH for what cannot
// run here (tailscale, pkexec, mutagen, curl, the clipboard tools).

#include <gtest/gtest.h>

#include <cstdlib>

#include "laptop/commands.hpp"
#include "laptop/config.hpp"
#include "laptop/connect.hpp"
#include "laptop/progress.hpp"
#include "laptop/trust.hpp"
#include "tests/laptop/connect_fixture.hpp"
#include "tests/laptop/mutagen_fixture.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;

// An earlier connection placed on disk before a connect that must fail, then compared byte for
// byte afterwards.
const char* kEarlierConfig = "{\n  \"server\": \"old\",\n  \"address\": \"100.64.0.1\",\n  \"code_dir\": \"/old\"\n}";

// What the trust step writes about systemd-resolved on this machine.
std::string resolved_lines(const std::string& address) {
  RealSystem system;
  std::error_code ec;
  // The expected warning depends on the machine running the tests. No resolve folder gives the
  // first warning, resolved running but not used by /etc/resolv.conf gives the second, and
  // otherwise nothing is printed. Building it here lets one transcript match on either kind of
  // host.
  if (!fs::is_directory("/run/systemd/resolve", ec))
    return "  WARNING: systemd-resolved is not running, so *.ovik.test is not sent to your server (" + address +
           ") and sites will not open.\n"
           "  Turn it on and connect again (it may be masked, as on some VM images):\n"
           "    sudo systemctl unmask systemd-resolved && sudo systemctl enable --now systemd-resolved\n"
           "    sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf\n"
           "  Or send *.ovik.test to " + address + " in the resolver you use.\n";
  if (!resolved_in_use(system))
    return "  WARNING: *.ovik.test is sent to your server through systemd-resolved, but this computer's "
           "/etc/resolv.conf does not use it, so sites will not open.\n  " +
           std::string(kResolvedHint) + "\n";
  return "";
}

// Runs the real connect against a real loopback sshd, with fake programs on PATH for everything
// else. The members at the bottom are built in declaration order before this constructor body
// runs, so bin_, fixtures_ and sshd_ already exist here.
class ConnectSshd : public ::testing::Test {
 protected:
  ConnectSshd() {
    // The fake tailscale answers only `status --json`, by printing the saved report; any other
    // arguments exit 2.
    bin_.add("tailscale", "[ \"$1 $2\" = 'status --json' ] || exit 2\ncat " +
                              shell_quote((fixtures_ / "tailnet.json").string()) + "\n");
    test::write_text(fixtures_ / "tailnet.json", test::tailnet_report());
    // pkexec records the script it was given and exits with the status in
    // pkexec.status (0 unless a test says otherwise); it never runs anything.
    bin_.add("pkexec", "[ \"$1\" = sh ] && [ \"$2\" = -c ] || exit 127\n"
                       "printf '%s\\n' \"$3\" >> " + shell_quote((fixtures_ / "pkexec.scripts").string()) + "\n"
                       "exit $(cat " + shell_quote((fixtures_ / "pkexec.status").string()) + " 2>/dev/null || echo 0)\n");
    // The clipboard tools and certutil exist only so that lookups find them; they succeed and do
    // nothing.
    for (auto tool : {"wl-paste", "wl-copy", "xclip", "certutil"}) bin_.add(tool, "exit 0\n");
    test::write_text(fixtures_ / "release.tar.gz", test::release_archive());
    // curl is faked to serve the local release archive and log each call, so a test can count
    // downloads.
    bin_.add("curl", test::fake_curl_script(fixtures_ / "release.tar.gz", bin_.log_path("curl")));

    // The CA goes to the first of the two paths that kCaFetchCommand tries.
    test::write_text(sshd_.server_home() / ".local/share/ovik/ca.cert.pem", test::test_ca_pem());
    test::write_text(sshd_.server_home() / ".config/ovik/sync.json",
                     R"({"version": 2, "enabled": true, "ignores": ["node_modules"], "server_only": [], )"
                     R"("projects": ["web", "api"]})");
    // The share paths in the expected transcript use laptop1, the name written here.
    test::write_text(config_ / "shots-folder", "laptop1\n");
  }

  // The fake pkexec appends each script as one line, so splitting by line gives one script per
  // administrator call.
  std::vector<std::string> pkexec_scripts() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_text(fixtures_ / "pkexec.scripts"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Applies from the next pkexec call on; without this file the fake exits 0.
  void pkexec_exits(int status) { test::write_text(fixtures_ / "pkexec.status", std::to_string(status)); }

  // `installs` adds the Mutagen install line. The resolved warning, if any, follows the trust
  // heading, as the real flow prints it.
  std::string expected_transcript(bool installs) const {
    const std::string home = home_.path().string();
    return "==> Finding your server on Tailscale\n"
           "  devbox is 100.64.0.7\n"
           "==> SSH\n"
           "==> Fetching the environment's certificate\n"
           "==> Trusting the certificate and sending *.ovik.test to your server (asks for your password once)\n" +
           resolved_lines("100.64.0.7") +
           "==> File sync\n" +
           (installs ? "  Installing Mutagen 0.18.1\n" : "") +
           "  File sharing: " + home + "/ovik-share -> /home/dev/Share/laptop1 on the server\n"
           "  From the server: /home/dev/Share/laptop1/out -> " + home + "/ovik-share/from-server\n"
           "\n"
           "Your laptop is connected.\n"
           "  Code: " + home + "/src <-> ovik:~/Code\n"
           "  Sites: https://<folder>.ovik.test for each folder in it\n"
           "  Terminal and agents: ssh ovik\n";
  }

  // PATH is narrowed to the system folders before the fake programs are set up, so the tools found
  // are the system ones plus the fakes.
  test::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  test::TempHome home_;
  fs::path config_ = config_dir_in(home_.path());
  test::TempDir fixtures_;
  test::FakeBin bin_;
  test::Sshd sshd_;
};

TEST_F(ConnectSshd, ConnectStatusDisconnect) {
  test::FakeMutagen mutagen(bin_);
  auto answer = connect("devbox", "~/src", false);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, expected_transcript(false));

  // The saved connection, the checked certificate, the SSH block.
  EXPECT_EQ(test::read_text(config_ / "laptop.json"),
            "{\n  \"server\": \"devbox\",\n  \"address\": \"100.64.0.7\",\n  \"code_dir\": \"" +
                home_.path().string() + "/src\"\n}");
  EXPECT_EQ(test::read_text(config_ / "ca.pem"), test::test_ca_pem());
  EXPECT_TRUE(test::read_text(home_ / ".ssh/config").starts_with("# >>> ovik >>>\nHost ovik\n    HostName 100.64.0.7\n"));

  // One administrator script, valid shell, with the certificate inside it.
  auto scripts = pkexec_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // `sh -n` only parses the script, so this checks that the script is valid shell without running
  // its privileged commands.
  auto check = RealSystem().run("sh", {"-n", "-c", scripts[0]});
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->success) << check->stderr;
  // The certificate has to be inside the script itself, not read from the user's config folder by
  // the root shell.
  EXPECT_EQ(scripts[0].find(config_.string()), std::string::npos) << "the script must not copy the user's file";

  // The sessions, and the share folder prepared on the server over ssh.
  ASSERT_EQ(mutagen.sessions_named("ovik-code").size(), 1u);
  EXPECT_EQ(mutagen.sessions_named("ovik-code")[0].alpha, home_.path().string() + "/src");
  // The server side is relative to the remote login's home, hence "Code" without "~/".
  EXPECT_EQ(mutagen.sessions_named("ovik-code")[0].beta, "ovik:Code");
  EXPECT_EQ(mutagen.sessions_named("ovik-share").size(), 1u);
  EXPECT_EQ(mutagen.sessions_named("ovik-share-out").size(), 1u);
  EXPECT_TRUE(fs::is_directory(sshd_.server_home() / "Share/laptop1/out"));
  EXPECT_TRUE(bin_.calls("curl").empty());

  // Status sees the connection; DNS cannot reach the probe name here.
  fs::create_directories(home_ / "src/blog");
  auto status = laptop::status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["server"], "devbox");
  const std::string report = (*status)["report"];
  // Only the DNS line's content is left open, because the probe name cannot resolve in the test
  // environment.
  EXPECT_TRUE(report.starts_with("Server:     devbox (100.64.0.7, online)\nSSH:        ok\nDNS:        ")) << report;
  EXPECT_TRUE(report.ends_with("File sync:  Watching for changes\nSharing:    ok\n")) << report;
  EXPECT_EQ((*status)["sites"], json::Json({"api", "blog", "web"}));

  // Disconnect ends the sessions, removes the drop-in, the block and laptop.json.
  auto gone = disconnect();
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(*gone, "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
  EXPECT_TRUE(mutagen.sessions().empty());
  scripts = pkexec_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  // The second administrator script undoes the DNS drop-in. A failed restart is ignored through
  // `|| true`.
  EXPECT_EQ(scripts[1], "rm -f '/etc/systemd/resolved.conf.d/ovik.conf' && (systemctl restart systemd-resolved || true)");
  // The ovik block is removed from ~/.ssh/config but the file itself stays, now empty.
  EXPECT_EQ(test::read_text(home_ / ".ssh/config"), "");
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));
  // ca.pem is kept, in line with the message saying the certificate stays trusted.
  EXPECT_TRUE(fs::exists(config_ / "ca.pem"));
  auto after = laptop::status();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["connected"], false);
  // Once disconnected, status still succeeds and carries the "not connected" text in its report.
  EXPECT_EQ((*after)["report"], "this laptop is not connected yet; run ovik laptop connect");
}

// pkexec's statuses for a cancelled prompt (126) and for a refusal (127):
// the connect stops there and an earlier laptop.json stays as it was.
TEST_F(ConnectSshd, CancelledPasswordPromptKeepsTheEarlierConnection) {
  test::FakeMutagen mutagen(bin_);
  for (int status : {126, 127}) {
    SCOPED_TRACE(status);
    pkexec_exits(status);
    // Restored on each round, so each status is checked against the same earlier file.
    test::write_text(config_ / "laptop.json", kEarlierConfig);
    auto answer = connect("devbox", "~/src", false);
    ASSERT_FALSE(answer);
    // The error text ends with the trust heading, any resolved warning, a blank line and the
    // failure message. Nothing after the administrator step was printed.
    EXPECT_TRUE(answer.error().text().ends_with(
        "==> Trusting the certificate and sending *.ovik.test to your server (asks for your password once)\n" +
        resolved_lines("100.64.0.7") +
        "\ntrusting the certificate and setting up DNS failed or was cancelled; see the output above"))
        << answer.error().text();
    EXPECT_EQ(test::read_text(config_ / "laptop.json"), kEarlierConfig);
    EXPECT_EQ(test::read_text(config_ / "ca.pem"), test::test_ca_pem());
    // No sync session is created when the trust step fails.
    EXPECT_TRUE(mutagen.sessions().empty());
  }
  // A cancelled undo still removes the block and laptop.json, and says the
  // DNS routing stays.
  pkexec_exits(126);
  auto gone = disconnect();
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->starts_with("  warning: the administrator step failed or was cancelled, so *.ovik.test is still "
                                "sent to your server"))
      << *gone;
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));
}

TEST_F(ConnectSshd, LoginRefusedLeavesTheBlock) {
  test::FakeMutagen mutagen(bin_);
  // With the client key off, the sshd refuses the login. An empty code argument takes the default
  // folder.
  sshd_.use_client_key(false);
  auto answer = connect("devbox", "", false);
  ASSERT_FALSE(answer);
  const std::string text = answer.error().text();
  EXPECT_TRUE(text.starts_with("==> Finding your server on Tailscale\n  devbox is 100.64.0.7\n==> SSH\n"
                               "\ncannot log in as dev@100.64.0.7: "))
      << text;
  EXPECT_TRUE(text.ends_with("\nThis laptop's SSH key is not on the server yet. Add its public key (for example "
                             "~/.ssh/id_ed25519.pub; no key yet? run ssh-keygen -t ed25519) on your server's page at "
                             "ovik.dev under SSH keys, then rerun."))
      << text;
  // The ssh config block is written before the login probe, so it stays after the refusal.
  EXPECT_TRUE(fs::exists(home_ / ".ssh/config"));
  EXPECT_FALSE(fs::exists(config_ / "ca.pem"));
}

TEST_F(ConnectSshd, NoCertificateOnTheServer) {
  test::FakeMutagen mutagen(bin_);
  // With the file gone, both `cat` paths in kCaFetchCommand fail. The error quotes the stderr of
  // the second, fallback path.
  fs::remove(sshd_.server_home() / ".local/share/ovik/ca.cert.pem");
  auto answer = connect("devbox", "~/src", false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().ends_with(
      "==> Fetching the environment's certificate\n\nthe server has no local CA yet (cat: "
      ".local/share/quol/ca.cert.pem: No such file or directory); check that the environment is running with 'sudo "
      "ovik host status' on the server"))
      << answer.error().text();
  EXPECT_FALSE(fs::exists(config_ / "ca.pem"));
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));
}

// Without Mutagen the pinned release is downloaded (curl serves a local
// archive whose program is the fake mutagen), checked and used at once.
TEST_F(ConnectSshd, InstallsMutagenOnTheWay) {
  test::TempDir state;
  // The archive's mutagen is a shell script that runs the python fake-mutagen with its own state
  // folder, next to an agents bundle like the real release's.
  std::string archive = test::make_tar_gz({
      {"mutagen", "#!/bin/sh\nexec /usr/bin/python3 " + shell_quote(test::support_file("fake-mutagen").string()) +
                      " --state " + shell_quote(state.path().string()) + " \"$@\"\n", 0755},
      {"mutagen-agents.tar.gz", "agents"},
  });
  test::write_text(fixtures_ / "release.tar.gz", archive);

  ConnectOptions options;
  options.server = "devbox";
  options.home = home_.path();
  options.code_dir = home_.path() / "src";
  // A checksum of 64 'e' characters does not match this archive, so the first connect must refuse
  // the download.
  options.mutagen = test::fixture_release(std::string(64, 'e'));
  RealSystem system;
  MemoryProgress wrong;
  auto refused = connect_laptop(system, options, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the Mutagen download does not match its checksum (got " + sha256_hex(archive) +
                                        "); nothing was installed");
  // The tools folder exists but stays empty: nothing from the refused archive was unpacked.
  EXPECT_TRUE(fs::is_empty(tools_dir(home_.path())));
  EXPECT_FALSE(fs::exists(config_ / "laptop.json"));

  options.mutagen = test::fixture_release(sha256_hex(archive));
  MemoryProgress progress;
  auto result = connect_laptop(system, options, progress);
  ASSERT_TRUE(result) << result.error().text() << "\n" << progress.text();
  EXPECT_EQ(progress.text(), expected_transcript(true));
  // The count covers both connects: the refused download and the accepted one.
  EXPECT_EQ(bin_.calls("curl").size(), 2u);
  EXPECT_TRUE(fs::exists(tools_dir(home_.path()) / "mutagen-agents.tar.gz"));
  EXPECT_TRUE(fs::exists(config_ / "laptop.json"));
}

}  // namespace
}  // namespace ovik::laptop
