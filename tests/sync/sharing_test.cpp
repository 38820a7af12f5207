// The share set-up: Mutagen sessions, folders on both sides, the keep-days
// clean-up on the laptop and in the server's find line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "laptop/progress.hpp"
#include "sync/settings.hpp"
#include "sync/sharing.hpp"
#include "sync/sync.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using std::chrono::seconds;
using test::FakeSystem;
using test::read_text;
using test::write_text;

constexpr seconds kDay(86400);

// share_prepare_command builds one shell line. It first moves a real Shots directory to Share and
// leaves a Shots symlink behind, but only when no Share exists yet. Then it makes the out folder.
// A find clean-up is appended only when keep-days is above zero. Minutes are days times 1440: 7
// days gives +10080, and the uint32 maximum 4294967295 gives 6184752904800, so the product must
// not wrap in 32 bits. The find prunes keep and removes only regular files whose mtime and ctime
// are both past the limit.
TEST(SharePrepareCommand, Table) {
  const std::string start =
      "cd && if [ -d Shots ] && [ ! -L Shots ] && [ ! -e Share ]; then mv Shots Share && ln -s Share Shots; fi && ";
  EXPECT_EQ(share_prepare_command("thinkpad-x1", 0), start + "mkdir -p 'Share/thinkpad-x1/out'");
  EXPECT_EQ(share_prepare_command("box", 7),
            start + "mkdir -p 'Share/box/out' && find 'Share/box' -path 'Share/box/keep' -prune -o -type f -mmin "
                    "+10080 -cmin +10080 -exec rm -f {} +");
  EXPECT_EQ(share_prepare_command("b", 4294967295u),
            start + "mkdir -p 'Share/b/out' && find 'Share/b' -path 'Share/b/keep' -prune -o -type f -mmin "
                    "+6184752904800 -cmin +6184752904800 -exec rm -f {} +");
}

// Turns a stat timespec into a system_clock time point; duration_cast truncates toward zero if the
// clock's tick is coarser than a nanosecond.
Clock::time_point at(const struct timespec& ts) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}
// lstat reads the path's own status-change time, so for a symlink this is the link's time, not its
// target's.
Clock::time_point ctime_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return at(st.st_ctim);
}
// The later of the modification and status-change times.
Clock::time_point later_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Same rule as the laptop clean-up: whichever of the two times is newer decides a file's age.
  return std::max(at(st.st_mtim), at(st.st_ctim));
}

// Sets access and modification time to t. AT_SYMLINK_NOFOLLOW changes a symlink's own times.
// Setting times also moves ctime to the current time, so callers that need the file's real age
// must read ctime again afterwards.
void set_mtime(const fs::path& p, Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The laptop clean-up judges a file by the later of its modification and
// status-change times, so a file just moved in with an old mtime stays.
TEST(ShareCleanUp, BoundaryTable) {
  struct Case {
    const char* name;
    seconds mtime_from_ctime;  // where the modification time lies, from the status-change time
    seconds now_from_later;    // "now", from the later of both times
    // Whether f alone is expected to be gone after the clean-up.
    bool deleted;
  };
  // The first three cases put mtime 30 days before ctime, so ctime decides. The next three put
  // mtime 3 days after, so mtime decides. Exactly seven days keeps the file and one second more
  // removes it, so only an age strictly above the limit deletes.
  const Case cases[] = {
      {"seven days and a second", -30 * kDay, 7 * kDay + seconds(1), true},
      {"exactly seven days", -30 * kDay, 7 * kDay, false},
      {"moved in a day ago with an old mtime", -30 * kDay, kDay, false},
      {"modified after its last change... later mtime goes", 3 * kDay, 7 * kDay + seconds(1), true},
      {"later mtime, exactly seven days", 3 * kDay, 7 * kDay, false},
      {"modified in the future", 3 * kDay, -kDay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so a deletion in one case cannot affect the next.
    test::TempDir dir;
    const fs::path share = dir / "ovik-share";
    for (const char* rel : {"f", "keep/k", "from-server/s", "sub/x"}) write_text(share / rel, rel);
    fs::create_symlink(share / "f", share / "link");
    // Directories and the symlink get the same shift, so removing an old directory or link would
    // break the later expectations.
    for (const char* rel : {"f", "keep/k", "from-server/s", "sub/x", "link", "keep", "sub"}) {
      set_mtime(share / rel, ctime_of(share / rel) + c.mtime_from_ctime);
    }
    // Read after set_mtime because that call moved ctime to now; "now" for the clean-up is placed
    // relative to this value.
    const Clock::time_point later = later_of(share / "f");
    clean_share_folder(share, later + c.now_from_later, 7 * kDay);
    EXPECT_EQ(!fs::exists(share / "f"), c.deleted);
    for (const char* rel : {"keep/k", "from-server/s", "sub/x"}) EXPECT_TRUE(fs::exists(share / rel)) << rel;
    EXPECT_TRUE(fs::is_symlink(share / "link"));
  }
}

// Keep days far beyond what the clock's nanoseconds can hold still keep
// everything, and the limit is still compared below the second.
TEST(ShareCleanUp, HugeKeepDaysAndSubSecondAges) {
  test::TempDir dir;
  const fs::path share = dir / "ovik-share";
  write_text(share / "f", "f");
  set_mtime(share / "f", ctime_of(share / "f") - 30 * kDay);
  const Clock::time_point later = later_of(share / "f");
  // 106751 days is the last whole day count whose nanoseconds fit a signed 64-bit count; 106752,
  // 200000 and the uint32 maximum exceed it. Each run still keeps a file that is only an hour old,
  // so the limit must not wrap to a small or negative value.
  for (std::uint64_t days : {106751ull, 106752ull, 200000ull, 4294967295ull}) {
    clean_share_folder(share, later + std::chrono::hours(1), seconds(days * 86400));
    EXPECT_TRUE(fs::exists(share / "f")) << days;
  }
  // One millisecond past seven days already deletes, so the age is not rounded down to whole
  // seconds before the comparison.
  clean_share_folder(share, later + 7 * kDay + std::chrono::milliseconds(1), 7 * kDay);
  EXPECT_FALSE(fs::exists(share / "f"));
}

TEST(ShareLargeFiles, SizeLimit) {
  test::TempDir dir;
  const fs::path share = dir / "ovik-share";
  // Makes a sparse file of exactly n bytes with truncate, so the limit can be tested without
  // writing data.
  auto sized = [](const fs::path& p, std::uint64_t n) {
    write_text(p, "");
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(n)), 0);
  };
  fs::create_directories(share / "keep");
  fs::create_directories(share / "sub");
  sized(share / "exact.bin", MAX_SHARED_FILE_SIZE);
  sized(share / "over.bin", MAX_SHARED_FILE_SIZE + 1);
  sized(share / "sub/over.bin", MAX_SHARED_FILE_SIZE + 1);
  sized(share / "keep/over.bin", MAX_SHARED_FILE_SIZE + 1);
  fs::create_symlink(share / "over.bin", share / "link");
  // Only the top-level file and the one under keep are listed. The file at exactly the limit, the
  // one under sub and the symlink to an oversized file are not.
  EXPECT_EQ(large_shared_files(share), (std::vector<fs::path>{share / "over.bin", share / "keep/over.bin"}));
}

// FakeSystem records every command. The mutagen version probe is the only call expected, after
// which set-up succeeds with no progress text and leaves home empty.
TEST(ShareSetupWithoutMutagen, DoesNothing) {
  test::TempDir home;
  FakeSystem system;
  laptop::MemoryProgress progress;
  ASSERT_TRUE(setup_file_sharing(system, home.path(), progress));
  EXPECT_EQ(progress.bytes(), "");
  EXPECT_EQ(system.call_lines(), std::vector<std::string>{"mutagen version"});
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// Integration: the fake mutagen, and the real sshd for the server side.
class ShareSetup : public ::testing::Test {
 protected:
  // Every fixture test starts with the shots folder set to "box", which becomes Share/box on the
  // server in the expected commands and lines.
  void SetUp() override { write_text(home / ".config/ovik/shots-folder", "box"); }
  // Runs the set-up once. A failure is recorded with its error text without stopping the test, and
  // the progress text is returned for comparison.
  std::string run_ok() {
    laptop::MemoryProgress progress;
    auto result = setup_file_sharing(system, home.path(), progress);
    EXPECT_TRUE(result) << result.error().text();
    return progress.text();
  }
  std::string share() const { return (home / "ovik-share").string(); }
  // The two lines a successful set-up ends with: the laptop share going to the server, and the
  // server's out folder coming back into from-server.
  std::string lines() const {
    return fmt::format("  File sharing: {} -> /home/dev/Share/box on the server\n"
                       "  From the server: /home/dev/Share/box/out -> {}/from-server\n",
                       share(), share());
  }

  test::TempHome home;
  test::FakeBin bin;
  // The fake mutagen is built on the same fake bin directory as any ssh the test adds, and
  // RealSystem runs those programs.
  test::FakeMutagen mutagen{bin};
  laptop::RealSystem system;
};

// With shots-off present, each of the three ovik sessions is listed and then terminated, in a
// fixed order. The unrelated "photos" session stays, ssh is never run, and no folder is made or
// moved.
TEST_F(ShareSetup, SharingOffEndsTheThreeSessionsAndTouchesNoFolder) {
  bin.add_recorder("ssh");
  mutagen.seed("ovik-shots", "/old", "ovik:Shots/box");
  mutagen.seed("ovik-share", share(), "ovik:Share/box");
  mutagen.seed("ovik-share-out", "ovik:Share/box/out", share() + "/from-server");
  mutagen.seed("photos", "/p", "nas:/p");
  write_text(home / ".config/ovik/shots-off", "");
  fs::create_directories(home / "ovik-shots");
  EXPECT_EQ(run_ok(), "  File sharing is off.\n");
  ASSERT_EQ(mutagen.sessions().size(), 1u);
  EXPECT_EQ(mutagen.sessions()[0].name, "photos");
  EXPECT_EQ(mutagen.call_lines(),
            (std::vector<std::string>{"version", "sync list ovik-shots", "sync terminate ovik-shots",
                                      "sync list ovik-share", "sync terminate ovik-share", "sync list ovik-share-out",
                                      "sync terminate ovik-share-out"}));
  EXPECT_FALSE(fs::exists(home / "ovik-share"));
  EXPECT_TRUE(fs::is_directory(home / "ovik-shots"));
  EXPECT_TRUE(bin.calls("ssh").empty());
  // Off again with nothing left: only probes.
  mutagen.clear_calls();
  EXPECT_EQ(run_ok(), "  File sharing is off.\n");
  EXPECT_EQ(mutagen.call_lines(), (std::vector<std::string>{"version", "sync list ovik-shots", "sync list ovik-share",
                                                            "sync list ovik-share-out"}));
}

// ssh fails with status 255. Its stderr becomes a warning line, and the set-up still makes the
// local from-server and keep folders and both sessions.
TEST_F(ShareSetup, UnreachableServerWarnsAndStillMakesTheSessions) {
  bin.add("ssh", "echo 'ssh: connect to host 100.64.0.7 port 22: Connection refused' >&2\nexit 255\n");
  EXPECT_EQ(run_ok(),
            "  warning: cannot prepare ~/Share/box on the server: ssh: connect to host 100.64.0.7 port 22: Connection "
            "refused\n" + lines());
  EXPECT_TRUE(fs::is_directory(home / "ovik-share/from-server"));
  EXPECT_TRUE(fs::is_directory(home / "ovik-share/keep"));
  auto made = mutagen.sessions();
  ASSERT_EQ(made.size(), 2u);
  // The calls are version, list and create for ovik-share, then list and create for
  // ovik-share-out, which is why the creates sit at indexes 3 and 5. The share session ignores
  // /from-server, so files arriving there are not sent back to the server.
  EXPECT_EQ(mutagen.call_lines()[3], "sync create --name ovik-share --mode one-way-replica --ignore /from-server "
                                     "--ignore /out " + share() + " ovik:Share/box");
  ASSERT_EQ(mutagen.call_lines().size(), 6u);
  EXPECT_EQ(mutagen.call_lines()[5],
            "sync create --name ovik-share-out --mode one-way-replica ovik:Share/box/out " + share() + "/from-server");

  // Both sessions there: nothing is created, the two lines are still written.
  mutagen.clear_calls();
  bin.add("ssh", "exit 0\n");
  // Both sessions exist now, so only the probes run, but the two summary lines are still printed.
  EXPECT_EQ(run_ok(), lines());
  EXPECT_EQ(mutagen.call_lines(), (std::vector<std::string>{"version", "sync list ovik-shots", "sync list ovik-share",
                                                            "sync list ovik-share-out"}));
}

// The first create fails. The error gets a prefix and loses its trailing newline, progress stays
// empty, and exactly one create was attempted, so the second session is never started.
TEST_F(ShareSetup, RefusedSessionStopsTheSetUp) {
  bin.add("ssh", "exit 0\n");
  mutagen.fail("create", "Error: unable to connect to beta: ssh: Could not resolve hostname ovik\n");
  laptop::MemoryProgress progress;
  auto result = setup_file_sharing(system, home.path(), progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "starting the file sharing sync failed: Error: unable to connect to beta: ssh: Could not resolve hostname "
            "ovik");
  EXPECT_EQ(progress.text(), "");
  auto calls = mutagen.call_lines();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& l) { return l.starts_with("sync create"); }), 1);
}

// A shots-folder of ".." is refused before any ssh call or mutagen session.
TEST_F(ShareSetup, UnsafeFolderNameStopsBeforeTheServer) {
  bin.add_recorder("ssh");
  write_text(home / ".config/ovik/shots-folder", "..");
  laptop::MemoryProgress progress;
  auto result = setup_file_sharing(system, home.path(), progress);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("'..' in ~/.config/ovik/shots-folder is not allowed"), std::string::npos);
  EXPECT_TRUE(bin.calls("ssh").empty());
  EXPECT_TRUE(mutagen.sessions().empty());
}

// Keep-days 0 sends the prepare line without a find, and a 400-day-old local file stays, so zero
// turns off both clean-ups. The recorded ssh arguments are the host followed by the command.
TEST_F(ShareSetup, KeepDaysZeroHasNoCleanUp) {
  bin.add_recorder("ssh");
  write_text(home / ".config/ovik/share-keep-days", "0");
  write_text(home / "ovik-share/ancient", "");
  set_mtime(home / "ovik-share/ancient", Clock::now() - 400 * kDay);
  run_ok();
  auto calls = bin.calls("ssh");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ovik", share_prepare_command("box", 0)}));
  EXPECT_TRUE(calls[0][1].ends_with("mkdir -p 'Share/box/out'"));
  EXPECT_TRUE(fs::exists(home / "ovik-share/ancient"));
}

// The uint32 maximum as keep-days keeps a new local file and sends the same command the table test
// checks.
TEST_F(ShareSetup, HugeKeepDaysKeepTheFiles) {
  bin.add_recorder("ssh");
  write_text(home / ".config/ovik/share-keep-days", "4294967295");
  write_text(home / "ovik-share/new.png", "n");
  run_ok();
  EXPECT_TRUE(fs::exists(home / "ovik-share/new.png"));
  ASSERT_EQ(bin.calls("ssh").size(), 1u);
  EXPECT_EQ(bin.calls("ssh")[0][1], share_prepare_command("box", 4294967295u));
}

// ovik-shots alone is moved to ovik-share. When both folders exist, nothing moves: b.png stays in
// ovik-shots and does not appear in ovik-share.
TEST_F(ShareSetup, LegacyFolderTable) {
  bin.add("ssh", "exit 0\n");
  // Only ovik-shots: moved.
  write_text(home / "ovik-shots/a.png", "a");
  run_ok();
  EXPECT_EQ(read_text(home / "ovik-share/a.png"), "a");
  EXPECT_FALSE(fs::exists(home / "ovik-shots"));
  // Both: neither is touched.
  write_text(home / "ovik-shots/b.png", "b");
  run_ok();
  EXPECT_EQ(read_text(home / "ovik-shots/b.png"), "b");
  EXPECT_FALSE(fs::exists(home / "ovik-share/b.png"));
}

TEST_F(ShareSetup, LargeFileWarnings) {
  bin.add("ssh", "exit 0\n");
  fs::create_directories(home / "ovik-share/sub");
  for (auto [rel, size] : {std::pair{"exact.bin", MAX_SHARED_FILE_SIZE}, std::pair{"big.bin", MAX_SHARED_FILE_SIZE + 1},
                           std::pair{"sub/big.bin", MAX_SHARED_FILE_SIZE + 1}}) {
    write_text(home / "ovik-share" / rel, "");
    ASSERT_EQ(::truncate((home / "ovik-share" / rel).c_str(), static_cast<off_t>(size)), 0);
  }
  // As with large_shared_files, the file at the limit and the one under sub get no warning; the
  // one warning follows the summary lines.
  EXPECT_EQ(run_ok(), lines() + "  warning: " + share() + "/big.bin is over 500 MB; move it another way (scp, rsync)\n");
}

// The server side for real: the preparation and its find clean-up in the
// fixture's server home, with `find` run at a later clock through faketime.
class ShareServer : public ShareSetup {
 protected:
  // The offset is read each time find runs and falls back to 0 when clock-offset is missing, so
  // offset() can change the server clock between runs.
  void SetUp() override {
    ShareSetup::SetUp();
    write_text(sshd.server_home() / "bin/find",
               "#!/bin/sh\nexec faketime -f \"+$(cat \"$HOME/clock-offset\" 2>/dev/null || echo 0)s\" /usr/bin/find "
               "\"$@\"\n",
               true);
  }
  void offset(seconds s) { write_text(sshd.server_home() / "clock-offset", std::to_string(s.count())); }
  // A path under Share/box in the sshd's home directory.
  fs::path server(const std::string& rel) { return sshd.server_home() / "Share/box" / rel; }

  test::Sshd sshd;
};

// The legacy Shots/box content ends up in Share/box, and Shots becomes a symlink with the relative
// target "Share".
TEST_F(ShareServer, PreparesTheFolderAndMovesTheLegacyLayout) {
  write_text(sshd.server_home() / "Shots/box/old.png", "x");
  EXPECT_EQ(run_ok(), lines());
  EXPECT_TRUE(fs::is_directory(server("out")));
  EXPECT_TRUE(fs::is_symlink(sshd.server_home() / "Shots"));
  EXPECT_EQ(fs::read_symlink(sshd.server_home() / "Shots"), "Share");
  EXPECT_EQ(read_text(server("old.png")), "x");
}

// Files at the top, under out and under sub share one fate. The keep subtree, the symlink and the
// sub directory itself always stay, because the find prunes keep and removes only regular files.
// The kept case stays five minutes short of the limit.
TEST_F(ShareServer, CleanUpBoundary) {
  struct Case {
    const char* name;
    seconds clock;
    bool fresh_gone;
  };
  const Case cases[] = {
      {"seven days less five minutes", 7 * kDay - seconds(300), false},
      {"seven days and a second", 7 * kDay + seconds(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Share is removed before each case so that deletions from the previous case do not carry
    // over.
    fs::remove_all(sshd.server_home() / "Share");
    for (const char* rel : {"fresh", "out/fresh", "sub/fresh", "keep/fresh", "keep/deep/fresh"})
      write_text(server(rel), rel);
    fs::create_symlink(server("fresh"), server("link"));
    offset(c.clock);
    run_ok();
    EXPECT_EQ(!fs::exists(server("fresh")), c.fresh_gone);
    EXPECT_EQ(!fs::exists(server("out/fresh")), c.fresh_gone);
    EXPECT_EQ(!fs::exists(server("sub/fresh")), c.fresh_gone);
    EXPECT_TRUE(fs::exists(server("keep/fresh")));
    EXPECT_TRUE(fs::exists(server("keep/deep/fresh")));
    EXPECT_TRUE(fs::is_symlink(server("link")));
    EXPECT_TRUE(fs::is_directory(server("sub")));
  }
}

// The mtime is 30 days old but the ctime is now, and with no clock shift the -cmin test keeps the
// file.
TEST_F(ShareServer, FileMovedInWithAnOldMtimeStays) {
  write_text(server("moved.pdf"), "kept");
  set_mtime(server("moved.pdf"), Clock::now() - 30 * kDay);  // as `mv` keeps it; its ctime is now
  offset(seconds(0));
  run_ok();
  EXPECT_EQ(read_text(server("moved.pdf")), "kept");
}

// Keep-days 1 and a 30-day-old mtime, yet the file stays because its ctime is now. So the set-up
// runs the laptop clean-up with the configured days and the later-of rule.
TEST_F(ShareServer, LaptopCleanUpRunsWithTheSettings) {
  write_text(home / ".config/ovik/share-keep-days", "1");
  write_text(home / "ovik-share/new.png", "n");
  set_mtime(home / "ovik-share/new.png", Clock::now() - 30 * kDay);  // moved in just now
  run_ok();
  EXPECT_TRUE(fs::exists(home / "ovik-share/new.png"));
}

}  // namespace
}  // namespace ovik::sync
