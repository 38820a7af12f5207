/*
 * Exercises the laptop's SSH setup: the marked block kept in ~/.ssh/config, the key that is found
 * or made with ssh-keygen, the probe that runs ssh against the server's tailnet address, and
 * setup_ssh, which ties these together. Most tests script a FakeSystem with expected program calls
 * and canned outputs, then inspect the calls it recorded. A few run the real ssh-keygen and ssh
 * against a loopback sshd in a temporary home. Each test arranges files in its own TempDir first,
 * so the outcome depends only on what was written there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "laptop/config.hpp"
#include "laptop/ssh.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::write_text;

// Returns only the permission bits, with the file type bits masked off, so the result compares
// directly with 0700 or 0600. A failed stat is reported as a test failure, and the zeroed struct
// then yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const std::string kBlock =
    "# >>> ovik >>>\nHost ovik\n    HostName 100.64.0.7\n    User dev\n    ServerAliveInterval 30\n# <<< ovik <<<\n";

TEST(SshBlock, SixLines) {
  EXPECT_EQ(ssh_block("100.64.0.7"), kBlock);
}

// One table of configuration files: what stripping leaves, and what a write
// of the block makes of them.
TEST(SshBlock, StripAndWriteTable) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    // What strip_ssh_block must return for before. It also fixes what the file must hold after the
    // write and after the removal below.
    std::string stripped;
  };
  // Traced outcomes: markers still match with blanks around them and CRLF ends, but only in lower
  // case. CRLF lines come back as LF. An unmatched start marker drops only its own line, and a
  // later complete block is still removed. Leading empty lines go, but a line holding a space is
  // kept. A missing final line feed is added, and trailing empty lines stay.
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"empty", "", ""},
      {"other hosts only", "Host a\n  HostName x\n", "Host a\n  HostName x\n"},
      {"block at the top", kBlock + "\nHost a\n", "Host a\n"},
      {"block in the middle", "Host a\n\n# >>> ovik >>>\nHost ovik\n  HostName 1.1.1.1\n# <<< ovik <<<\nHost b\n",
       "Host a\n\nHost b\n"},
      {"only the block", kBlock, ""},
      {"CRLF and blanks around markers",
       "Host a\r\n  # >>> ovik >>>  \r\nHost ovik\r\n\t# <<< ovik <<<\r\nHost b\r\n  User me\r\n", "Host a\nHost b\n  User me\n"},
      {"stray end marker", "Host a\n# <<< ovik <<<\nHost b\n", "Host a\nHost b\n"},
      {"start marker without end", "Host a\n# >>> ovik >>>\nHost b\n  User me\n", "Host a\nHost b\n  User me\n"},
      {"second start marker without end", kBlock + "Host a\n# >>> ovik >>>\nHost b\n", "Host a\nHost b\n"},
      {"start marker without end before a block", "# >>> ovik >>>\nHost mine\n  User me\n" + kBlock + "Host b\n",
       "Host mine\n  User me\nHost b\n"},
      {"marker in other case", "# >>> OVIK >>>\nHost a\n# <<< Ovik <<<\n", "# >>> OVIK >>>\nHost a\n# <<< Ovik <<<\n"},
      {"leading empty lines", "\n\r\n\n  \nHost a\n", "  \nHost a\n"},
      {"no final line feed", "Host a\n  User me", "Host a\n  User me\n"},
      {"empty lines at the end stay", "Host a\n\n\n", "Host a\n\n\n"},
      {"white space only", "\n \n\t\n", " \n\t\n"},
      {"bytes that are not UTF-8", "Host \xff\xfe\n", "Host \xff\xfe\n"},
  };
  // Each case is checked three ways: the pure strip, a write into a fresh home, and a removal
  // after that.
  for (const auto& c : cases) {
    // A missing file and an empty file must strip alike, so the absent case is fed an empty
    // string.
    EXPECT_EQ(strip_ssh_block(c.before.value_or("")), c.stripped) << c.name;

    test::TempDir home;
    // .ssh is made here only when a file existed, so the absent case also tests that
    // write_ssh_config creates the folder.
    if (c.before) {
      fs::create_directories(home / ".ssh");
      write_text(home / ".ssh/config", *c.before);
    }
    ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.7")) << c.name;
    // rest tells whether anything other than blanks survives stripping. For the white-space-only
    // case the stripped text is " \n\t\n", so rest is false, the file becomes the bare block, and
    // removal leaves it empty.
    bool rest = c.stripped.find_first_not_of(" \t\n") != std::string::npos;
    // The block comes first, then one blank line, then the user's remaining lines. For example,
    // "Host a\n" becomes kBlock + "\nHost a\n".
    std::string expected = kBlock + (rest ? "\n" + c.stripped : "");
    EXPECT_EQ(read_text(home / ".ssh/config"), expected) << c.name;
    // Writing again changes nothing; removing leaves the user's lines.
    ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.7"));
    EXPECT_EQ(read_text(home / ".ssh/config"), expected) << c.name;
    ASSERT_TRUE(remove_ssh_block(home.path()));
    // Removal gives back exactly the stripped text, except that leftovers made only of blanks end
    // as an empty file.
    EXPECT_EQ(read_text(home / ".ssh/config"), rest ? c.stripped : "") << c.name;
  }
}

TEST(SshConfig, NewAddressReplacesTheBlockAndModesAreSet) {
  test::TempDir home;
  fs::create_directories(home / ".ssh");
  // Loose modes are set first, so the checks below show write_ssh_config tightening them to 0700
  // and 0600.
  fs::permissions(home / ".ssh", fs::perms(0755));
  write_text(home / ".ssh/config", "Host a\n");
  fs::permissions(home / ".ssh/config", fs::perms(0644));
  ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.7"));
  ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.9"));
  // The second address replaces the first block instead of adding a second one.
  EXPECT_EQ(read_text(home / ".ssh/config"), ssh_block("100.64.0.9") + "\nHost a\n");
  EXPECT_EQ(mode_of(home / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(home / ".ssh/config"), 0600u);
  // Only the config is left: the temporary file was renamed into place.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home / ".ssh")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST(SshConfig, MissingFolderIsCreated) {
  test::TempDir home;
  // Neither the home nor .ssh exists here; the whole path must be created, and .ssh must get mode
  // 0700.
  ASSERT_TRUE(write_ssh_config(home.path() / "deeper", "100.64.0.7"));
  EXPECT_EQ(read_text(home / "deeper/.ssh/config"), kBlock);
  EXPECT_EQ(mode_of(home / "deeper/.ssh"), 0700u);
}

TEST(SshConfig, UnreadableConfigIsNeverReplaced) {
  test::TempDir home;
  fs::create_directories(home / ".ssh/config/inside");  // a folder where the file belongs
  auto written = write_ssh_config(home.path(), "100.64.0.7");
  ASSERT_FALSE(written);
  // The write fails with an EISDIR error, and the folder and its contents are left where they
  // were.
  EXPECT_EQ(written.error().os_error(), EISDIR);
  EXPECT_TRUE(fs::is_directory(home / ".ssh/config/inside"));
}

TEST(SshConfig, LinkedConfigStaysLinked) {
  test::TempDir home;
  fs::create_directories(home / ".ssh");
  fs::create_directories(home / "dotfiles");
  write_text(home / "dotfiles/ssh_config", "Host a\n");
  // A relative link, as a dotfiles setup would use. Writing and removing must both act on the
  // target and leave .ssh/config a link, not a regular file.
  fs::create_symlink("../dotfiles/ssh_config", home / ".ssh/config");
  ASSERT_TRUE(write_ssh_config(home.path(), "100.64.0.7"));
  EXPECT_TRUE(fs::is_symlink(home / ".ssh/config"));
  EXPECT_EQ(read_text(home / "dotfiles/ssh_config"), kBlock + "\nHost a\n");
  ASSERT_TRUE(remove_ssh_block(home.path()));
  EXPECT_TRUE(fs::is_symlink(home / ".ssh/config"));
  EXPECT_EQ(read_text(home / "dotfiles/ssh_config"), "Host a\n");
}

TEST(SshConfig, RemovalLeavesMissingFilesAndModesAlone) {
  test::TempDir home;
  // With nothing in the home, removal succeeds and creates nothing.
  ASSERT_TRUE(remove_ssh_block(home.path()));
  EXPECT_FALSE(fs::exists(home / ".ssh"));
  fs::create_directories(home / ".ssh");
  write_text(home / ".ssh/config", kBlock);
  // An unusual mode shows that removal keeps the file's mode rather than applying the 0600 that a
  // write sets.
  fs::permissions(home / ".ssh/config", fs::perms(0640));
  ASSERT_TRUE(remove_ssh_block(home.path()));
  // Removing the only block leaves an empty file; the file itself is not deleted.
  EXPECT_EQ(read_text(home / ".ssh/config"), "");
  EXPECT_EQ(mode_of(home / ".ssh/config"), 0640u);
}

// ------------------------------------------------------------------ keys

const std::vector<std::string> kKeygenArgs(const fs::path& home) {
  // The exact ssh-keygen command expected: quiet, an ed25519 key with an empty passphrase, comment
  // ovik-laptop, written to ~/.ssh/id_ed25519. The key path is the last argument, which the
  // scripted keygen below uses to place its .pub file.
  return {"-q", "-t", "ed25519", "-N", "", "-C", "ovik-laptop", "-f", (home / ".ssh/id_ed25519").string()};
}

// Only the rsa pair here has both halves usable: ed25519 has no private file, and the ecdsa
// private path is a folder. So each unusable candidate is skipped.
TEST(SshKey, FirstUsableCandidate) {
  test::TempDir home;
  fs::create_directories(home / ".ssh/id_ecdsa");  // a folder is no private key
  write_text(home / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAA one\n");  // no private half
  write_text(home / ".ssh/id_ecdsa.pub", "ecdsa-sha2-nistp256 AAAA two\n");
  write_text(home / ".ssh/id_rsa", "private");
  write_text(home / ".ssh/id_rsa.pub", "  ssh-rsa AAAA three \n\n");
  FakeSystem system;
  auto key = ensure_ssh_key(system, home.path());
  ASSERT_TRUE(key);
  // The public key is returned without its surrounding blanks and trailing empty lines.
  EXPECT_EQ(*key, "ssh-rsa AAAA three");
  // Finding an existing key runs no program.
  EXPECT_TRUE(system.calls.empty());

  // A private key that is a link to a file counts.
  test::TempDir linked;
  fs::create_directories(linked / ".ssh");
  write_text(linked / "real_key", "private");
  // An absolute link to a regular file is accepted as the private half.
  fs::create_symlink(linked / "real_key", linked / ".ssh/id_ed25519");
  write_text(linked / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAA linked\n");
  EXPECT_EQ(*ensure_ssh_key(system, linked.path()), "ssh-ed25519 AAAA linked");

  // A public key file that is not text does not count either.
  test::TempDir binary;
  write_text(binary / ".ssh/id_ed25519", "private");
  // Invalid UTF-8 in this public half disqualifies the ed25519 pair although its private file
  // exists, so the ecdsa pair is returned.
  write_text(binary / ".ssh/id_ed25519.pub", "ssh-ed25519 \xff\xfe\n");
  write_text(binary / ".ssh/id_ecdsa", "private");
  write_text(binary / ".ssh/id_ecdsa.pub", "ecdsa-sha2-nistp256 AAAA two\n");
  EXPECT_EQ(*ensure_ssh_key(system, binary.path()), "ecdsa-sha2-nistp256 AAAA two");
  EXPECT_TRUE(system.calls.empty());
}

TEST(SshKey, MadeWhenNoneCounts) {
  test::TempDir home;
  FakeSystem system;
  system.on_any("ssh-keygen", [](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    // Like the real tool, the scripted keygen writes the public half next to the path given as its
    // last argument, so ensure_ssh_key can read it back afterwards.
    write_text(call.args.back() + ".pub", "ssh-ed25519 AAAA ovik-laptop\n");
    return FakeSystem::ok();
  });
  auto key = ensure_ssh_key(system, home.path());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(*key, "ssh-ed25519 AAAA ovik-laptop");
  ASSERT_EQ(system.calls.size(), 1u);
  EXPECT_EQ(system.calls[0].args, kKeygenArgs(home.path()));
  // ssh-keygen is given no standard input.
  EXPECT_FALSE(system.calls[0].input);
}

TEST(SshKey, KeygenFailures) {
  // out is the canned keygen result, or nullopt to leave ssh-keygen unscripted. error is the full
  // expected message.
  struct Case { std::string name; std::optional<CommandOutput> out; std::string error; };
  // The reason is taken from stderr when it has one, otherwise from stdout. In both cases it is
  // trimmed and prefixed with "cannot make an SSH key: ". An unscripted program gives the "not
  // found" text.
  const Case cases[] = {
      {"reason on stderr", FakeSystem::failed("  Saving key failed: denied\n", "noise"),
       "cannot make an SSH key: Saving key failed: denied"},
      {"reason on stdout only", FakeSystem::failed("", "/h/.ssh/id_ed25519 already exists.\nOverwrite (y/n)? "),
       "cannot make an SSH key: /h/.ssh/id_ed25519 already exists.\nOverwrite (y/n)?"},
      {"not installed", std::nullopt, "cannot make an SSH key: ssh-keygen: not found"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    FakeSystem system;
    if (c.out) system.on_any("ssh-keygen", [out = *c.out](const FakeSystem::Call&) -> Expected<CommandOutput> {
      return out;
    });
    auto key = ensure_ssh_key(system, home.path());
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().text(), c.error) << c.name;
  }
  test::TempDir home;
  FakeSystem broken;
  broken.fail("ssh-keygen", EACCES);
  // When ssh-keygen cannot be started, the OS error text is returned as it is, without the prefix.
  EXPECT_EQ(ensure_ssh_key(broken, home.path()).error().text(), "Permission denied (os error 13)");
  // A successful run that left no public key: the read error.
  FakeSystem silent;
  silent.on_any("ssh-keygen", [](const FakeSystem::Call&) -> Expected<CommandOutput> { return FakeSystem::ok(); });
  // A successful exit is not enough: if no .pub file appears, reading it fails with ENOENT.
  EXPECT_EQ(ensure_ssh_key(silent, home.path()).error().os_error(), ENOENT);
}

TEST(SshKey, RealKeygenInTemporaryHome) {
  test::TempHome home;
  RealSystem system;
  auto key = ensure_ssh_key(system, home.path());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_TRUE(key->starts_with("ssh-ed25519 ")) << *key;
  EXPECT_TRUE(key->ends_with(" ovik-laptop")) << *key;
  // The real ssh-keygen leaves the private key readable only by its owner.
  EXPECT_EQ(mode_of(home / ".ssh/id_ed25519"), 0600u);
  // The same key again, without a second run.
  EXPECT_EQ(*ensure_ssh_key(system, home.path()), *key);

  // A private key without its public half: ssh-keygen refuses on standard
  // output, with nothing on standard error.
  fs::remove(home / ".ssh/id_ed25519.pub");
  auto refused = ensure_ssh_key(system, home.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "cannot make an SSH key: " + (home / ".ssh/id_ed25519").string() + " already exists.\nOverwrite (y/n)?");
}

// ----------------------------------------------------------------- probe

const std::string kStatus = R"({"BackendState":"Running","Peer":{"k":{"HostName":"devbox","DNSName":"devbox.t.ts.net.",
  "TailscaleIPs":["100.64.0.7"],"Online":true}}})";

FakeSystem& on_tailnet(FakeSystem& system) {
  return system.on("tailscale", {"status", "--json"}, FakeSystem::ok(kStatus));
}

// The probe: batch mode so that ssh never prompts, a 10 second connect timeout, new host keys
// accepted, and true run as user dev at the server's tailnet address.
const std::vector<std::string> kProbe = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                                         "StrictHostKeyChecking=accept-new", "dev@100.64.0.7", "true"};

TEST(SshProbe, RunsSshAgainstTheTailnetAddress) {
  // The probe's value is ssh's exit success. A refused login is a false answer, not an error.
  for (bool ok : {true, false}) {
    FakeSystem system;
    on_tailnet(system).on("ssh", kProbe, ok ? FakeSystem::ok() : FakeSystem::failed("Permission denied"));
    auto probe = probe_server_ssh(system, "devbox", Platform::Linux);
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, ok);
    EXPECT_EQ(system.calls.back().program, "ssh");
    EXPECT_FALSE(system.calls.back().input);
  }
  FakeSystem no_ssh;
  on_tailnet(no_ssh);
  // With ssh unscripted, the probe answers false instead of failing.
  EXPECT_FALSE(*probe_server_ssh(no_ssh, "devbox", Platform::Linux));
  FakeSystem broken;
  on_tailnet(broken).fail("ssh", EACCES);
  // When ssh cannot be started, the OS error is passed up rather than turned into false.
  EXPECT_EQ(probe_server_ssh(broken, "devbox", Platform::Linux).error().os_error(), EACCES);
  FakeSystem elsewhere;
  on_tailnet(elsewhere);
  // An unknown name is an error that lists the machines the tailnet report does show.
  EXPECT_EQ(setup_ssh_ready(elsewhere, "nope").error().text(),
            "no machine called 'nope' on your tailnet (found: devbox); pass --server <name>");
}

TEST(SetupSsh, Flows) {
  test::TempDir home;
  {
    FakeSystem system;
    on_tailnet(system).on("ssh", kProbe, FakeSystem::ok());
    // When the probe succeeds, setup answers ready without making a key or calling curl.
    EXPECT_EQ(*setup_ssh(system, home.path(), 7, "devbox"), "ready");
    EXPECT_TRUE(system.calls_of("ssh-keygen").empty());
    EXPECT_TRUE(system.calls_of("curl").empty());
  }
  {
    FakeSystem system;
    on_tailnet(system);
    EXPECT_EQ(setup_ssh(system, home.path(), 7, "nope").error().text(),
              "no machine called 'nope' on your tailnet (found: devbox); pass --server <name>");
    // An unknown server stops after the single tailscale query.
    EXPECT_EQ(system.calls.size(), 1u);  // no key made, nothing uploaded
  }
  {
    FakeSystem system;
    // A missing home fails before any program runs.
    EXPECT_EQ(setup_ssh(system, std::nullopt, 7, "devbox").error().text(), "the home directory is not set");
    EXPECT_TRUE(system.calls.empty());
  }
  {
    // Refused: the key is made, then handed to the upload, which answers
    // that nobody is signed in (no token in the configuration directory).
    FakeSystem system;
    on_tailnet(system).on("ssh", kProbe, FakeSystem::failed("Permission denied (publickey)."));
    system.on_any("ssh-keygen", [](const FakeSystem::Call& call) -> Expected<CommandOutput> {
      write_text(call.args.back() + ".pub", "ssh-ed25519 AAAA ovik-laptop\n");
      return FakeSystem::ok();
    });
    auto answer = setup_ssh(system, home.path(), 7, "devbox");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "not signed in");
    // The key is made exactly once before the upload is attempted.
    EXPECT_EQ(system.calls_of("ssh-keygen").size(), 1u);
  }
  {
    // Signed in: the existing key goes to the vendor service for server 7,
    // and the answer is the state the service reports.
    test::TempDir signed_in;
    write_text(signed_in / ".ssh/id_ed25519", "private");
    write_text(signed_in / ".ssh/id_ed25519.pub", "ssh-ed25519 AAAA laptop\n");
    // A usable key pair plus a token in the configuration directory, so setup skips keygen and
    // goes on to the upload.
    write_text(config_dir_in(signed_in.path()) / "app-token", "ovik_app_token1\n");
    FakeSystem system;
    on_tailnet(system).on("ssh", kProbe, FakeSystem::failed("Permission denied (publickey)."));
    // curl reads its options from standard input (--config -). The canned output is a JSON body
    // followed by the status code on its own line, and the body's status becomes the answer.
    system.on_prefix("curl", {"--config", "-"}, FakeSystem::ok("{\"status\":\"pending-review\"}\n200"));
    auto answer = setup_ssh(system, signed_in.path(), 7, "devbox");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "pending-review");
    EXPECT_TRUE(system.calls_of("ssh-keygen").empty());
    auto curl = system.calls_of("curl");
    ASSERT_EQ(curl.size(), 1u);
    ASSERT_TRUE(curl[0].input);
    // The options sent on stdin must name server 7's ssh-keys endpoint, use POST, and carry the
    // public key as an escaped JSON body.
    EXPECT_NE(curl[0].input->find("/api/v1/app/servers/7/ssh-keys\""), std::string::npos) << *curl[0].input;
    EXPECT_NE(curl[0].input->find("request = POST\n"), std::string::npos) << *curl[0].input;
    EXPECT_NE(curl[0].input->find(R"({\"key\":\"ssh-ed25519 AAAA laptop\"})"), std::string::npos) << *curl[0].input;
  }
}

// The real ssh against the loopback sshd; tailscale is a recording stand-in
// that puts the server at 100.64.0.7 (the fixture's ssh sends every host to
// its own server).
TEST(SshProbe, RealSshdFixture) {
  test::TempHome home;
  test::Sshd sshd;
  test::FakeBin bin;
  bin.add("tailscale", "cat <<'EOF'\n" + kStatus + "\nEOF\n");
  RealSystem system;

  // With the fixture's own client key in use, the server is reachable from the start.
  EXPECT_TRUE(*setup_ssh_ready(system, "devbox"));

  // Without the fixture's own key the server refuses the laptop until its
  // key is authorized.
  sshd.use_client_key(false);
  auto refused = probe_server_ssh(system, "devbox", Platform::Linux);
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_FALSE(*refused);
  auto key = ensure_ssh_key(system, home.path());
  ASSERT_TRUE(key) << key.error().text();
  // ssh looks for its default keys in the password database's home, not in
  // HOME; the test HOME's config names the laptop's key instead.
  fs::create_directories(home / ".ssh");
  write_text(home / ".ssh/config", "IdentityFile " + (home / ".ssh/id_ed25519").string() + "\n");
  sshd.authorize(*key);
  EXPECT_TRUE(*probe_server_ssh(system, "devbox", Platform::Linux));
  // Once the laptop key is authorized, both the probe and the full setup succeed against the real
  // server.
  EXPECT_EQ(*setup_ssh(system, home.path(), 7, "devbox"), "ready");
}

}  // namespace
}  // namespace ovik::laptop
