/*
 * Tests the Mutagen installer: the SHA-256 helper, the pinned release table and its download
 * address, and install_mutagen against a scripted FakeSystem and against the real runner with a
 * fake curl on PATH. serve scripts a failing version check and a curl that writes a given archive
 * to its -o target. The fixture-based tests cover skipping a working install, download and
 * unpacking, which archive entries are kept, digest mismatches, curl failures, a platform with no
 * build and a damaged archive. Each installer test checks both the result text and which files
 * remain in the tool folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "laptop/config.hpp"
#include "laptop/mutagen.hpp"
#include "laptop/progress.hpp"
#include "laptop/system.hpp"
#include "tests/laptop/mutagen_fixture.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;

// Download address the installer is expected to pass to curl for this build's platform.
std::string url_for(const MutagenRelease& release) { return release.url(mutagen_platform_key()); }

// Permission bits of p, including setuid, setgid and sticky, or -1 when stat fails.
int mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A FakeSystem whose `mutagen version` fails and whose `curl` writes `archive`
// to its -o target.
void serve(FakeSystem& system, std::string archive) {
  // A failing version check makes the installer go on to download.
  system.on("mutagen", {"version"}, FakeSystem::failed("mutagen: not found"));
  system.on_any("curl", [archive](const FakeSystem::Call& call) -> Expected<CommandOutput> {
    // Index 4 is the -o target, given the argument order checked in DownloadsChecksAndUnpacks:
    // -fsSL, --retry, 2, -o, path, url.
    test::write_text(call.args.at(4), archive);
    return FakeSystem::ok();
  });
}

class InstallMutagen : public ::testing::Test {
 protected:
  // Saves PATH, or its absence, and restores it, since install_mutagen puts the tool folder first
  // on the process PATH.
  test::ScopedEnv path_{"PATH", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt};
  test::TempDir home_;
  // Initialised from home_, which must therefore stay declared above it.
  fs::path tools_ = tools_dir(home_.path());
  FakeSystem system_;
  MemoryProgress progress_;
};

TEST(Sha256, KnownVectors) {
  // The standard digests of the empty string and "abc", in lowercase hex.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(MutagenRelease, PinnedReleaseAndAddress) {
  MutagenRelease pinned = pinned_mutagen_release();
  EXPECT_EQ(pinned.version, "0.18.1");
  // Six rows in a fixed order, each a 64-digit lowercase hex digest.
  ASSERT_EQ(pinned.digests.size(), 6u);
  const char* keys[] = {"darwin_amd64", "darwin_arm64", "linux_amd64", "linux_arm64", "windows_amd64", "windows_arm64"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pinned.digests[i].first, keys[i]);
    EXPECT_EQ(pinned.digests[i].second.size(), 64u);
    EXPECT_EQ(pinned.digests[i].second.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Holds only on x86-64 Linux builds.
  EXPECT_EQ(mutagen_platform_key(), "linux_amd64");
  // The version appears both in the tag folder and in the file name.
  EXPECT_EQ(pinned.url("linux_amd64"), pinned.origin +
                                           "/mutagen-io/mutagen/releases/download/v0.18.1/"
                                           "mutagen_linux_amd64_v0.18.1.tar.gz");
}

TEST_F(InstallMutagen, WorkingMutagenDoesNothing) {
  system_.on("mutagen", {"version"}, FakeSystem::ok("0.18.1\n"));
  ASSERT_TRUE(install_mutagen(system_, home_.path(), progress_, test::fixture_release("x")));
  // Only the version check ran, with no progress text and nothing written under home.
  EXPECT_EQ(system_.call_lines(), std::vector<std::string>{"mutagen version"});
  EXPECT_EQ(progress_.text(), "");
  EXPECT_FALSE(fs::exists(home_ / ".local"));
  // The tool folder went first on PATH, so an earlier install would be found.
  EXPECT_TRUE(std::string(std::getenv("PATH")).starts_with(tools_.string() + ":"));
}

TEST_F(InstallMutagen, DownloadsChecksAndUnpacks) {
  std::string archive = test::release_archive();
  auto release = test::fixture_release(sha256_hex(archive));
  serve(system_, archive);
  ::umask(022);
  ASSERT_TRUE(install_mutagen(system_, home_.path(), progress_, release));
  EXPECT_EQ(progress_.text(), "  Installing Mutagen 0.18.1\n");
  auto curl = system_.calls_of("curl");
  ASSERT_EQ(curl.size(), 1u);
  EXPECT_EQ(curl[0].args, (std::vector<std::string>{"-fsSL", "--retry", "2", "-o",
                                                    (tools_ / "mutagen.tar.gz.part").string(), url_for(release)}));
  // curl gets no standard input.
  EXPECT_FALSE(curl[0].input);
  EXPECT_EQ(mode_of(tools_ / "mutagen"), 0755);
  EXPECT_EQ(test::read_text(tools_ / "mutagen-agents.tar.gz"), "agents bundle bytes");
  EXPECT_EQ(mode_of(tools_ / "mutagen-agents.tar.gz"), 0644);
  // The .part download is removed once it has been unpacked.
  EXPECT_FALSE(fs::exists(tools_ / "mutagen.tar.gz.part"));
  EXPECT_FALSE(fs::exists(tools_ / "mutagen.exe"));
}

// Each row: archive entries, the expected error (empty: success), and which
// files the tool folder holds afterwards.
TEST_F(InstallMutagen, ArchiveShapes) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> entries;
    std::string error;
    std::vector<std::string> present;
  };
  // Entries are kept by base name alone, whatever folder holds them, and a folder named mutagen
  // does not count. On failure, entries already unpacked stay, as the agents bundle in the
  // no-program row shows.
  const std::vector<Case> cases = {
      {"program under a folder", {{"mutagen_linux_amd64_v0.18.1/", ""}, {"mutagen_linux_amd64_v0.18.1/mutagen", "bin"}},
       "", {"mutagen"}},
      {"without agents", {{"mutagen", "bin"}}, "", {"mutagen"}},
      {"other files skipped", {{"README.md", "r"}, {"mutagen", "bin"}, {"LICENSE", "l"}}, "", {"mutagen"}},
      {"later entry wins", {{"a/mutagen", "first"}, {"b/mutagen", "second"}}, "", {"mutagen"}},
      {"windows program too", {{"mutagen.exe", "exe"}, {"mutagen", "bin"}}, "", {"mutagen", "mutagen.exe"}},
      {"no program", {{"mutagen-agents.tar.gz", "agents"}}, "the Mutagen download has no mutagen binary",
       {"mutagen-agents.tar.gz"}},
      {"a folder named like the program", {{"mutagen/", ""}, {"mutagen/x", "x"}},
       "the Mutagen download has no mutagen binary", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    FakeSystem system;
    MemoryProgress progress;
    std::string archive = test::make_tar_gz(c.entries);
    serve(system, archive);
    // The digest is taken from this archive, so only the archive's shape decides the outcome.
    auto result = install_mutagen(system, home.path(), progress, test::fixture_release(sha256_hex(archive)));
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
    }
    fs::path tools = tools_dir(home.path());
    std::vector<std::string> present;
    // The tool folder must exist even after a failed install, or the iterator would throw.
    for (const auto& e : fs::directory_iterator(tools)) present.push_back(e.path().filename().string());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, c.present);
  }
  test::TempDir home;
  FakeSystem system;
  MemoryProgress progress;
  // The presence table cannot tell which of two same-named entries won, so content decides here.
  std::string archive = test::make_tar_gz({{"a/mutagen", "first"}, {"b/mutagen", "second"}});
  serve(system, archive);
  ASSERT_TRUE(install_mutagen(system, home.path(), progress, test::fixture_release(sha256_hex(archive))));
  EXPECT_EQ(test::read_text(tools_dir(home.path()) / "mutagen"), "second");
}

TEST_F(InstallMutagen, WrongDigestInstallsNothing) {
  std::string archive = test::release_archive();
  std::string right = sha256_hex(archive);
  // An expected digest in capital letters is not the same text.
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Two wrong expectations: all zeros, and the right digest in capital letters.
  for (const std::string& expected : {std::string(64, '0'), upper}) {
    test::TempDir home;
    FakeSystem system;
    MemoryProgress progress;
    serve(system, archive);
    auto result = install_mutagen(system, home.path(), progress, test::fixture_release(expected));
    ASSERT_FALSE(result);
    // The message reports the actual digest in lowercase.
    EXPECT_EQ(result.error().text(),
              "the Mutagen download does not match its checksum (got " + right + "); nothing was installed");
    // The folder exists but is empty, so the .part file was removed too.
    EXPECT_TRUE(fs::is_empty(tools_dir(home.path())));
  }
}

TEST_F(InstallMutagen, DownloadFailures) {
  // curl not installed: the runner's not-found text.
  {
    system_.on("mutagen", {"version"}, FakeSystem::failed());
    auto result = install_mutagen(system_, home_.path(), progress_, test::fixture_release("x"));
    ASSERT_FALSE(result);
    // The failure text is prefixed with "downloading Mutagen failed: ".
    EXPECT_EQ(result.error().text(), "downloading Mutagen failed: curl: not found");
  }
  // curl ran without success: its trimmed standard error; the .part file goes.
  {
    test::TempDir home;
    FakeSystem system;
    MemoryProgress progress;
    system.on_any("curl", [](const FakeSystem::Call& call) -> Expected<CommandOutput> {
      // Leaves a partial file so the check below can see it is cleaned up.
      test::write_text(call.args.at(4), "partial");
      return FakeSystem::failed("\n curl: (22) The requested URL returned error: 404 \n");
    });
    auto result = install_mutagen(system, home.path(), progress, test::fixture_release("x"));
    ASSERT_FALSE(result);
    // Surrounding spaces and newlines are trimmed from curl's standard error.
    EXPECT_EQ(result.error().text(), "downloading Mutagen failed: curl: (22) The requested URL returned error: 404");
    EXPECT_FALSE(fs::exists(tools_dir(home.path()) / "mutagen.tar.gz.part"));
    // The progress line is written before the download starts.
    EXPECT_EQ(progress.text(), "  Installing Mutagen 0.18.1\n");
  }
  // curl cannot be started: the operating-system error.
  {
    test::TempDir home;
    FakeSystem system;
    MemoryProgress progress;
    system.fail("curl", EACCES);
    auto result = install_mutagen(system, home.path(), progress, test::fixture_release("x"));
    ASSERT_FALSE(result);
    // A start error is passed through without the download prefix.
    EXPECT_EQ(result.error().text(), "Permission denied (os error 13)");
  }
}

TEST_F(InstallMutagen, NoBuildForThisPlatform) {
  MutagenRelease release = test::fixture_release("x");
  // A table without this platform fails before any download and before any progress line.
  release.digests = {{"plan9_mips", std::string(64, 'a')}};
  auto result = install_mutagen(system_, home_.path(), progress_, release);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "no file sync build for linux_amd64");
  EXPECT_TRUE(system_.calls_of("curl").empty());
  EXPECT_EQ(progress_.text(), "");
}

TEST_F(InstallMutagen, DamagedArchiveIsAnError) {
  std::string junk = "this is not a gzip stream";
  serve(system_, junk);
  // The digest matches the junk, so the failure comes from unpacking, and no program is left.
  auto result = install_mutagen(system_, home_.path(), progress_, test::fixture_release(sha256_hex(junk)));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text().empty());
  EXPECT_FALSE(fs::exists(tools_ / "mutagen"));
}

// The real runner against a curl on PATH that serves a local archive: the
// installed program then runs from the tool folder, and a second install
// downloads nothing.
TEST(InstallMutagenReal, InstallsThenFindsItOnPath) {
  test::ScopedEnv path_var("PATH", "/usr/bin:/bin");
  test::FakeBin bin;
  test::TempDir home;
  test::TempDir fixtures;
  std::string archive = test::release_archive();
  test::write_text(fixtures / "release.tar.gz", archive);
  // The fake curl copies the local archive and logs its arguments for the checks below.
  bin.add("curl", test::fake_curl_script(fixtures / "release.tar.gz", bin.log_path("curl")));
  RealSystem system;
  auto release = test::fixture_release(sha256_hex(archive));
  MemoryProgress first;
  ASSERT_TRUE(install_mutagen(system, home.path(), first, release));
  EXPECT_EQ(first.text(), "  Installing Mutagen 0.18.1\n");
  ASSERT_EQ(bin.calls("curl").size(), 1u);
  // The address is the last argument.
  EXPECT_EQ(bin.calls("curl")[0].back(), url_for(release));

  // Found through PATH, which now starts with the tool folder.
  auto version = system.run("mutagen", {"version"});
  ASSERT_TRUE(version && version->success);
  EXPECT_EQ(version->stdout, "0.18.1\n");

  MemoryProgress second;
  // The version check now succeeds, so nothing is downloaded and curl is still called only once.
  ASSERT_TRUE(install_mutagen(system, home.path(), second, release));
  EXPECT_EQ(second.text(), "");
  EXPECT_EQ(bin.calls("curl").size(), 1u);
}

TEST(InstallMutagenReal, WrongDigestLeavesNoFiles) {
  test::ScopedEnv path_var("PATH", "/usr/bin:/bin");
  test::FakeBin bin;
  test::TempDir home;
  test::TempDir fixtures;
  test::write_text(fixtures / "release.tar.gz", test::release_archive());
  bin.add("curl", test::fake_curl_script(fixtures / "release.tar.gz", bin.log_path("curl")));
  RealSystem system;
  MemoryProgress progress;
  // A digest of all f digits does not match the archive.
  auto result = install_mutagen(system, home.path(), progress, test::fixture_release(std::string(64, 'f')));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("the Mutagen download does not match its checksum (got "));
  // The mismatch leaves the tool folder empty on the real runner too.
  EXPECT_TRUE(fs::is_empty(tools_dir(home.path())));
}

}  // namespace
}  // namespace ovik::laptop
