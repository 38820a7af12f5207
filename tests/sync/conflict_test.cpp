// The conflict check against Mutagen's session listing, and the 5 GiB size
// warning on sparse files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sync/conflict.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;

// The 80-dash delimiter line. Each listing ends with one more after its last session.
const std::string kLine(80, '-');

// One session as `mutagen sync list` prints it.
std::string listed(std::optional<std::string> name, const std::string& id, const std::string& alpha,
                   const std::string& beta) {
  // The Name line is optional, so unnamed sessions can be listed as well.
  std::string out = kLine + "\n";
  if (name) out += "Name: " + *name + "\n";
  out += "Identifier: " + id + "\nLabels: None\nAlpha:\n\tURL: " + alpha + "\n\tConnected: Yes\nBeta:\n\tURL: " +
         beta + "\n\tConnected: Yes\nStatus: Watching for changes\n";
  return out;
}

std::string message(const std::string& code, const std::string& name) {
  return fmt::format(
      "{} is already synced by another file sync session ('{}'). Syncing it with your ovik server too would copy "
      "everything between both machines.",
      code, name);
}

struct ListingCase {
  const char* name;
  std::string listing;
  std::optional<std::string> other;  // the session the message names
};

TEST(SyncConflict, ListingTable) {
  const std::string code = "/home/u/Code";
  // The rows cover overlap in either direction and a local beta. A sibling sharing a name prefix
  // does not count, and neither do endpoints with a host part. ovik-* sessions are skipped, and
  // the first conflicting session is the one named. An unnamed session is named by its identifier;
  // without delimiters the name still resets at each Identifier line. Carriage returns and
  // space-indented URLs are accepted.
  const ListingCase cases[] = {
      {"empty", "No synchronization sessions found\n", std::nullopt},
      {"same folder", listed("photos", "sync_1", "/home/u/Code", "nas:/x") + kLine + "\n", "photos"},
      {"folder inside", listed("web", "sync_1", "/home/u/Code/web/", "nas:/x") + kLine + "\n", "web"},
      {"folder holding it", listed("home", "sync_1", "/home/u", "nas:/x") + kLine + "\n", "home"},
      {"beta is local", listed("back", "sync_1", "nas:/x", "/home/u/Code/") + kLine + "\n", "back"},
      {"sibling with a shared prefix", listed("two", "sync_1", "/home/u/Code2", "nas:/x") + kLine + "\n",
       std::nullopt},
      {"remote only", listed("far", "sync_1", "nas:/home/u/Code", "ovik:/home/u/Code") + kLine + "\n", std::nullopt},
      {"own sessions", listed("ovik-share", "sync_1", "/home/u/Code/x", "ovik:Share/x") +
                           listed("ovik-code", "sync_2", "/home/u/Code", "ovik:Code") +
                           listed("ovik-shots", "sync_3", "/home/u/Code", "ovik:Shots") +
                           listed("ovik-share-out", "sync_4", "ovik:out", "/home/u/Code") + kLine + "\n",
       std::nullopt},
      {"first of two is named", listed("first", "sync_1", "/home/u/Code/a", "x:/") +
                                    listed("second", "sync_2", "/home/u/Code", "x:/") + kLine + "\n",
       "first"},
      // An unnamed session after one of ours is still a conflict, known by its identifier.
      {"unnamed after an own session", listed("ovik-code", "sync_own", "/home/u/Code", "ovik:Code") +
                                           listed(std::nullopt, "sync_foreign", "/home/u/Code/a", "x:/") + kLine +
                                           "\n",
       "sync_foreign"},
      // ... and never takes the name of a foreign session before it.
      {"unnamed after a foreign session", listed("photos", "sync_1", "/srv/photos", "nas:/p") +
                                              listed(std::nullopt, "sync_2", "/home/u/Code", "x:/") + kLine + "\n",
       "sync_2"},
      {"no delimiters between sessions",
       "Name: ovik-code\nIdentifier: sync_a\nAlpha:\n URL: /home/u/Code\nIdentifier: sync_b\nAlpha:\n URL: "
       "/home/u/Code\n",
       "sync_b"},
      {"carriage returns", "Name: photos\r\nIdentifier: sync_1\r\n\tURL: /home/u/Code/\r\n", "photos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is either the full message or nullopt.
    auto got = conflict_in_listing(c.listing, code);
    if (c.other) EXPECT_EQ(got, message(code, *c.other));
    else EXPECT_EQ(got, std::nullopt);
  }
}

TEST(SyncConflict, OverlapByComponents) {
  // Example: "/a/bc" against "/a/b" shares a string prefix, but the component bc is not b, so they
  // do not overlap. "/" holds every path.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a", "/a/b", true},
      {"/a/bc", "/a/b", false}, {"/a/b", "/a/bc", false}, {"/x", "/a", false},    {"/", "/a", true},
  };
  for (auto [a, b, want] : cases) EXPECT_EQ(paths_overlap(a, b), want) << a << " " << b;
}

// Once the ovik-code probe succeeds, the full list is never requested, even though it holds a
// conflict.
TEST(SyncConflict, OwnSessionAnswersAtOnce) {
  FakeSystem system;
  system.on("mutagen", {"sync", "list", "ovik-code"}, FakeSystem::ok());
  system.on("mutagen", {"sync", "list"}, FakeSystem::ok(listed("photos", "sync_1", "/c", "x:/")));
  EXPECT_EQ(check_sync_conflict(system, "/c"), std::nullopt);
  EXPECT_EQ(system.call_lines(), (std::vector<std::string>{"mutagen sync list ovik-code"}));
}

// A missing Mutagen, a failing list (even one that prints a conflicting session) and a spawn error
// all answer with no conflict.
TEST(SyncConflict, MutagenMissingOrFailing) {
  FakeSystem missing;
  EXPECT_EQ(check_sync_conflict(missing, "/c"), std::nullopt);
  FakeSystem failing;
  failing.on("mutagen", {"sync", "list"}, FakeSystem::failed("Error: daemon", listed("p", "s", "/c", "x:/")));
  EXPECT_EQ(check_sync_conflict(failing, "/c"), std::nullopt);
  FakeSystem broken;
  broken.fail("mutagen", EIO);
  EXPECT_EQ(check_sync_conflict(broken, "/c"), std::nullopt);
}

TEST(SyncConflict, AgainstTheFakeMutagen) {
  test::TempHome home;
  test::FakeBin bin;
  test::FakeMutagen mutagen(bin);
  const fs::path code = home / "Code";
  laptop::RealSystem system;
  EXPECT_EQ(check_sync_conflict(system, code), std::nullopt);
  mutagen.seed("ovik-share", (home / "ovik-share").string(), "ovik:Share/x");
  // An unnamed session with two remote endpoints touches no local folder.
  mutagen.seed(std::nullopt, "nas:/backup", "nas2:/backup");
  mutagen.seed("dropbox", (code / "notes").string(), "box:/notes");
  // The dropbox session's alpha lies inside code.
  EXPECT_EQ(check_sync_conflict(system, code), message(code.string(), "dropbox"));
  // Each check runs the ovik-code probe and then the full list, so two checks make four calls.
  EXPECT_EQ(mutagen.call_lines(), (std::vector<std::string>{"sync list ovik-code", "sync list", "sync list ovik-code", "sync list"}));
  // Once ovik-code exists, the check stops at the probe.
  mutagen.seed("ovik-code", code.string(), "ovik:Code");
  EXPECT_EQ(check_sync_conflict(system, code), std::nullopt);
}

// Sparse files make the 5 GiB boundary cheap.
void sized(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "");
  // truncate grows the empty file to the given size without writing data, so gigabyte sizes cost
  // almost no disk space on filesystems that support sparse files.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// 3 GiB plus (2 GiB - 10) plus 10 bytes is exactly 5 GiB and gives no warning. One more byte
// brings the warning. The limit is in bytes of apparent size, even though the note says "5 GB".
TEST(SyncSizeWarning, Boundary) {
  test::TempDir dir;
  const fs::path code = dir / "Code";
  const std::string note = fmt::format(
      "{} holds more than 5 GB; the first sync copies all of it to your server, which takes a while.", code.string());
  EXPECT_EQ(size_warning(code), std::nullopt);  // missing folder
  sized(code / "a.bin", 3ull << 30);
  sized(code / "deep/er/b.bin", (2ull << 30) - 10);
  test::write_text(code / "deep/c.txt", std::string(10, 'x'));
  EXPECT_EQ(size_warning(code), std::nullopt);  // exactly 5 GiB
  test::write_text(code / "one", "1");
  EXPECT_EQ(size_warning(code), note);
}

// A file link counts only as its own entry, not its 10 GiB target. The folder link up is not
// followed, so the walk ends despite the loop. A link passed directly as the folder gives no
// warning.
TEST(SyncSizeWarning, LinksCountTheirTargetText) {
  test::TempDir dir;
  const fs::path code = dir / "Code";
  sized(dir / "huge.bin", 10ull << 30);
  fs::create_directories(code);
  fs::create_symlink(dir / "huge.bin", code / "link");
  fs::create_directory_symlink(dir.path(), code / "up");  // a loop if followed
  EXPECT_EQ(size_warning(code), std::nullopt);
  EXPECT_EQ(size_warning(code / "link"), std::nullopt);  // not a folder
}

// Root reads every folder, so the walk runs in a child as the user nobody.
TEST(SyncSizeWarning, UnreadableFolderIsSkipped) {
  test::TempDir dir;
  const fs::path code = dir / "Code";
  sized(code / "locked/big.bin", 6ull << 30);
  // Only locked's 6 GiB would push the total past 5 GiB; open alone holds 4 GiB.
  sized(code / "open/big.bin", 4ull << 30);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((code / "locked").c_str(), 0);
  // The identity change happens in a forked child, so the test process keeps its own user.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is set before the user, because after setuid a non-root process can no longer
    // change its group. Exit 3 means the switch failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // Exit 4 means locked is still readable, so the test would not exercise anything.
    if (::opendir((code / "locked").c_str()) != nullptr) ::_exit(4);
    ::_exit(size_warning(code) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod((code / "locked").c_str(), 0755);
  // Exit status 0 means the walk skipped locked and gave no warning. The mode is restored before
  // any ASSERT can return.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ovik::sync
