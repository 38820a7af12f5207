// Sending files and clipboard images into the share folder: uri-list
// parsing, the checks before copying, never replacing a file, the push, and
// the clipboard tools (fakes on PATH, and the real xclip under Xvfb).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <thread>

#include "sync/send.hpp"
#include "sync/settings.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_mutagen.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::sync {
namespace {

namespace fs = std::filesystem;
using laptop::Platform;
using test::read_text;
using test::write_text;

TEST(UriList, LineTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///tmp/My%20Shot.png", "/tmp/My Shot.png"},
      {"file://laptop/tmp/a.txt", "/tmp/a.txt"},
      {"file://host", std::nullopt},
      {"file:///a%2fb%2Fc", "/a/b/c"},
      {"file:///100%", "/100%"},
      {"file:///x%zzy%4", "/x%zzy%4"},
      {"file:///caf%C3%A9", "/café"},
      {"file:///bad%FF", "/bad\xEF\xBF\xBD"},
      {"https://example.test/a.png", std::nullopt},
      {"/plain/path", "/plain/path"},
      {"relative name", "relative name"},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_uri_list_line(line), want) << line;
}

// Lines are split on '\n' and a trailing '\r' is dropped. '#' comments, blank or space-only lines
// and non-file schemes are skipped, and empty input gives an empty list.
TEST(UriList, ListSkipsCommentsBlanksAndOtherSchemes) {
  EXPECT_EQ(clipboard_file_paths("# copied\r\nfile:///tmp/a\r\n\n  \nhttps://x.test/\nfile:///tmp/b%20c\n"),
            (std::vector<std::string>{"/tmp/a", "/tmp/b c"}));
  EXPECT_TRUE(clipboard_file_paths("").empty());
}

// sent_file_name keeps the last real path component: a trailing '/' or '.' is stepped over, "/"
// and a path ending in ".." fall back to "file", and invalid UTF-8 bytes are replaced as in the
// uri-list decoding.
TEST(SentFileName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/a.txt", "a.txt"}, {"/tmp/dir/", "dir"}, {"/", "file"}, {"/tmp/..", "file"}, {"rel", "rel"},
      {"/tmp/x/.", "x"},       {"/tmp/\xFF.bin", "\xEF\xBF\xBD.bin"},
  };
  for (auto [path, want] : cases) EXPECT_EQ(sent_file_name(path), want) << path;
}

// Each test gets a fresh home whose stored share folder name is "box", a recording wl-copy, an
// xclip that always fails, and a fake Mutagen already holding the one-way "ovik-share" session
// from home/ovik-share to Share/box on the server.
class Send : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(home / ".config/ovik/shots-folder", "box");
    bin.add_recorder("wl-copy", "", 0, true);
    bin.add("xclip", "exit 1\n");
    mutagen.seed("ovik-share", share().string(), "ovik:Share/box", "one-way-replica");
  }
  fs::path share(const std::string& rel = "") const { return rel.empty() ? home / "ovik-share" : home / "ovik-share" / rel; }
  // The text last piped into the fake wl-copy, or empty when it was never run.
  std::string clipboard() const { return fs::exists(bin.input_path("wl-copy")) ? read_text(bin.input_path("wl-copy")) : ""; }
  // Entry names directly inside the local share folder, sorted so comparisons do not depend on
  // directory order; empty when the folder does not exist.
  std::vector<std::string> share_names() const {
    std::vector<std::string> out;
    if (fs::exists(share()))
      for (const auto& e : fs::directory_iterator(share())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir home;
  test::TempDir src;
  test::FakeBin bin;
  test::FakeMutagen mutagen{bin};
  laptop::RealSystem system;
};

// Both files land in the share folder with the same contents and permission bits, so the script
// stays executable. The answer lists their server paths one per line, with no trailing newline.
// That answer goes to the clipboard through one wl-copy call without arguments, and the only
// Mutagen call is a single flush of ovik-share.
TEST_F(Send, TwoFiles) {
  write_text(src / "a.txt", "alpha");
  write_text(src / "run.sh", "#!/bin/sh\n", true);
  auto sent = send_files(system, home.path(), Platform::Linux, {(src / "a.txt").string(), (src / "run.sh").string()});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, "/home/dev/Share/box/a.txt\n/home/dev/Share/box/run.sh");
  EXPECT_EQ(clipboard(), *sent);
  EXPECT_EQ(read_text(share("a.txt")), "alpha");
  EXPECT_EQ(fs::status(share("run.sh")).permissions(), fs::status(src / "run.sh").permissions());
  EXPECT_EQ(mutagen.call_lines(), std::vector<std::string>{"sync flush ovik-share"});
  EXPECT_EQ(bin.calls("wl-copy"), std::vector<std::vector<std::string>>{{}});
}

// Every path is checked before anything is copied. With a good file first and a bad one second,
// the call fails with the bad path's message, the share folder stays empty, and Mutagen is never
// called. A non-regular file such as /dev/null gets the same message as a folder.
TEST_F(Send, ChecksComeBeforeAnyCopy) {
  write_text(src / "a.txt", "a");
  write_text(src / "big.bin", "");
  // truncate gives the file the wanted size without writing its bytes, one byte over the limit.
  ASSERT_EQ(::truncate((src / "big.bin").c_str(), static_cast<off_t>(MAX_SHARED_FILE_SIZE + 1)), 0);
  fs::create_directories(src / "folder");
  const std::string a = (src / "a.txt").string(), big = (src / "big.bin").string(), dir = (src / "folder").string(),
                    gone = (src / "gone.txt").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{a, gone}, fmt::format("cannot read {}: No such file or directory (os error 2)", gone)},
      {{a, big}, fmt::format("{} is over 500 MB; move it another way (scp, rsync)", big)},
      {{a, dir}, fmt::format("{} is a folder; send its files, or a zip of it", dir)},
      {{"/dev/null"}, "/dev/null is a folder; send its files, or a zip of it"},
  };
  for (const auto& [paths, error] : cases) {
    auto sent = send_files(system, home.path(), Platform::Linux, paths);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), error);
    EXPECT_TRUE(share_names().empty());
  }
  EXPECT_TRUE(mutagen.calls().empty());
}

// A file of exactly MAX_SHARED_FILE_SIZE bytes passes, so the limit is inclusive.
TEST_F(Send, ExactlyTheLimitIsSent) {
  write_text(src / "edge.bin", "");
  ASSERT_EQ(::truncate((src / "edge.bin").c_str(), static_cast<off_t>(MAX_SHARED_FILE_SIZE)), 0);
  auto sent = send_files(system, home.path(), Platform::Linux, {(src / "edge.bin").string()});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(fs::file_size(share("edge.bin")), MAX_SHARED_FILE_SIZE);
}

// An existing file of the same name keeps its contents, and a dangling symlink of the same name
// does not create anything at its target; both clashing files are stored under new names instead.
TEST_F(Send, NeverReplacesAnEntry) {
  write_text(share("a.txt"), "older");
  fs::create_symlink(home / "outside.txt", share("link.txt"));  // dangling: must not be followed
  write_text(src / "a.txt", "newer");
  write_text(src / "link.txt", "data");
  auto sent = send_files(system, home.path(), Platform::Linux, {(src / "a.txt").string(), (src / "link.txt").string()});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(read_text(share("a.txt")), "older");
  EXPECT_FALSE(fs::exists(home / "outside.txt"));
  auto names = share_names();
  // The two original entries plus the two renamed copies.
  ASSERT_EQ(names.size(), 4u);
  // "{ms}-a.txt" and "{ms}-link.txt", named in the answer.
  std::vector<std::string> prefixed;
  for (const auto& n : names)
    if (n != "a.txt" && n != "link.txt") prefixed.push_back(n);
  ASSERT_EQ(prefixed.size(), 2u);
  for (const auto& n : prefixed) {
    auto dash = n.find('-');
    ASSERT_NE(dash, std::string::npos);
    // Only the part before the first '-' must be digits; the original name after it may hold more
    // dashes.
    EXPECT_TRUE(std::all_of(n.begin(), n.begin() + static_cast<long>(dash), ::isdigit)) << n;
    EXPECT_NE(sent->find("/home/dev/Share/box/" + n), std::string::npos);
  }
  // Picks whichever renamed entry came from a.txt, to check that the new contents went there.
  EXPECT_EQ(read_text(share(prefixed[0].ends_with("a.txt") ? prefixed[0] : prefixed[1])), "newer");
}

// Names clash within one call too: the first n.txt keeps the plain name and the two later ones are
// renamed, giving three entries.
TEST_F(Send, SameNameTwiceInOneSending) {
  write_text(src / "x/n.txt", "1");
  write_text(src / "y/n.txt", "2");
  write_text(src / "z/n.txt", "3");
  auto sent = send_files(system, home.path(), Platform::Linux,
                         {(src / "x/n.txt").string(), (src / "y/n.txt").string(), (src / "z/n.txt").string()});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(share_names().size(), 3u);  // three files, none replaced
  EXPECT_EQ(read_text(share("n.txt")), "1");
}

// When the flush fails, the copy already made stays in the share folder. The error names the local
// folder and carries Mutagen's output with its trailing newline removed, and nothing is put on the
// clipboard.
TEST_F(Send, FailedPushKeepsTheFile) {
  mutagen.fail("flush", "Error: unable to locate requested sessions: unable to locate session: ovik-share\n");
  write_text(src / "a.txt", "a");
  auto sent = send_files(system, home.path(), Platform::Linux, {(src / "a.txt").string()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(),
            fmt::format("saved in {}, but it did not reach the server: Error: unable to locate requested sessions: "
                        "unable to locate session: ovik-share",
                        share().string()));
  EXPECT_TRUE(fs::exists(share("a.txt")));
  EXPECT_EQ(clipboard(), "");
}

// The shots-off file stops both send paths, with the same message, before any command runs or the
// share folder is created.
TEST_F(Send, SharingOffTouchesNothing) {
  write_text(home / ".config/ovik/shots-off", "");
  test::FakeSystem fake;
  write_text(src / "a.txt", "a");
  for (auto sent : {send_files(fake, home.path(), Platform::Linux, {(src / "a.txt").string()}),
                    send_clipboard(fake, home.path(), Platform::Linux)}) {
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "file sharing is off; turn it on with ovik laptop share on");
  }
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_FALSE(fs::exists(share()));
}

// A fake wl-paste: the file list and the image come from files the test writes.
void fake_wl_paste(test::FakeBin& bin, const fs::path& dir) {
  // The script picks a file by the requested type, dir/uri-list for text/uri-list and dir/image
  // for image/png, and fails when that file is missing. A test thus sets what the clipboard holds
  // by which files exist. The directory is shell-quoted because it is pasted into the script text,
  // and the doubled braces are fmt's escape for literal braces.
  bin.add("wl-paste", fmt::format("case \"$*\" in\n"
                                  "  *text/uri-list*) f={}/uri-list ;;\n"
                                  "  *image/png*) f={}/image ;;\n"
                                  "esac\n"
                                  "[ -f \"$f\" ] || {{ echo 'Nothing is copied' >&2; exit 1; }}\n"
                                  "cat \"$f\"\n",
                                  laptop::shell_quote(dir.string()), laptop::shell_quote(dir.string())));
}

// The listed path carries a percent-encoded space that send_clipboard decodes to reach the real
// file, skipping the comment line.
TEST_F(Send, ClipboardFileList) {
  test::TempDir clip;
  fake_wl_paste(bin, clip.path());
  write_text(src / "My Shot.png", "png");
  write_text(clip / "uri-list", "# from the file manager\nfile://" + (src / "My%20Shot.png").string() + "\n");
  auto sent = send_clipboard(system, home.path(), Platform::Linux);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, "/home/dev/Share/box/My Shot.png");
  EXPECT_EQ(read_text(share("My Shot.png")), "png");
}

// The image is saved as "shot-" followed by a millisecond Unix time and ".png". Reading the clock
// before the call gives a lower bound for the number in the name.
TEST_F(Send, ClipboardImage) {
  test::TempDir clip;
  fake_wl_paste(bin, clip.path());
  write_text(clip / "uri-list", "file:///nowhere/at/all.png\n");  // only missing paths: the image is next
  write_text(clip / "image", "\x89PNG\r\n");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto sent = send_clipboard(system, home.path(), Platform::Linux);
  ASSERT_TRUE(sent) << sent.error().text();
  auto names = share_names();
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(names[0].starts_with("shot-") && names[0].ends_with(".png")) << names[0];
  // std::stoll reads the digits after "shot-" and stops at ".png".
  EXPECT_GE(std::stoll(names[0].substr(5)), before);
  EXPECT_EQ(*sent, "/home/dev/Share/box/" + names[0]);
  EXPECT_EQ(read_text(share(names[0])), "\x89PNG\r\n");
  EXPECT_EQ(clipboard(), *sent);
}

// First with no image file, which makes wl-paste fail, then with an empty one: both fail with the
// same message, leave no file behind and make no Mutagen call. The xclip fallback always fails in
// this fixture.
TEST_F(Send, NoImageLeavesNothing) {
  test::TempDir clip;
  fake_wl_paste(bin, clip.path());
  for (bool empty_image : {false, true}) {
    if (empty_image) write_text(clip / "image", "");
    auto sent = send_clipboard(system, home.path(), Platform::Linux);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "the clipboard holds no image");
    EXPECT_TRUE(share_names().empty());
  }
  EXPECT_TRUE(mutagen.calls().empty());
}

// image_line builds one shell command that tries wl-paste into the path and, if that fails, xclip.
// The path is single-quoted, and an embedded quote becomes '\'' (close, escaped quote, reopen).
TEST(SendImageLine, QuotesThePath) {
  EXPECT_EQ(image_line("/h/it's here/shot-1.png"),
            "wl-paste --no-newline --type image/png > '/h/it'\\''s here/shot-1.png' 2>/dev/null || xclip -selection "
            "clipboard -t image/png -o > '/h/it'\\''s here/shot-1.png'");
}

// The real xclip on a throwaway X server: the image comes out of the
// clipboard, the answer goes back in.
class XvfbDisplay {
 public:
  // Tries display numbers 90 to 139, skipping any whose socket or lock file exists, and starts
  // Xvfb without TCP. It polls for the display socket every 25 ms, up to 200 times, or 5 s. If the
  // socket never appears, that server is stopped and reaped and the next number is tried. If
  // spawning itself fails, the constructor stops trying, leaving display() empty so the test
  // skips.
  XvfbDisplay() {
    for (int n = 90; n < 140 && pid_ < 0; ++n) {
      if (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)) || fs::exists(fmt::format("/tmp/.X{}-lock", n))) continue;
      auto command = laptop::system_command("Xvfb");
      command.arg(fmt::format(":{}", n)).arg("-nolisten").arg("tcp").arg("-screen").arg("0").arg("640x480x24");
      auto child = laptop::spawn(command, laptop::Stdio::null, laptop::Stdio::null, laptop::Stdio::null);
      if (!child) return;
      for (int i = 0; i < 200 && !fs::exists(fmt::format("/tmp/.X11-unix/X{}", n)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (!fs::exists(fmt::format("/tmp/.X11-unix/X{}", n))) {
        ::kill(child->pid, SIGTERM);
        (void)laptop::wait_child(child->pid);
        continue;
      }
      pid_ = child->pid;
      display_ = fmt::format(":{}", n);
    }
  }
  // Stops and reaps the server only when one was started.
  ~XvfbDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)laptop::wait_child(pid_);
    }
  }
  const std::string& display() const { return display_; }

 private:
  // Stays -1 until a server's socket appears; the constructor loop and the destructor both test
  // it.
  pid_t pid_ = -1;
  std::string display_;
};

// DISPLAY points at the private server and WAYLAND_DISPLAY is unset for the test. Both Wayland
// tools fail, so send_clipboard must read the image through the real xclip and put the answer back
// with it.
TEST_F(Send, RealXclipUnderXvfb) {
  XvfbDisplay x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb cannot start here";
  test::ScopedEnv display("DISPLAY", x.display());
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  bin.add("wl-paste", "exit 1\n");
  bin.add("wl-copy", "exit 1\n");
  // Removing the fixture's failing xclip lets the PATH lookup reach the system one.
  fs::remove(bin.dir() / "xclip");  // the real one from here on
  // The explicit length 16 keeps the embedded zero bytes that a plain C string would cut short.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write_text(src / "in.png", png);
  laptop::RealSystem real;
  auto put = real.run("sh", {"-c", "xclip -selection clipboard -t image/png -i " +
                                       laptop::shell_quote((src / "in.png").string())});
  ASSERT_TRUE(put && put->success) << (put ? put->stderr : put.error().text());

  auto sent = send_clipboard(real, home.path(), Platform::Linux);
  ASSERT_TRUE(sent) << sent.error().text();
  auto names = share_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_text(share(names[0])), png);
  auto pasted = real.run("xclip", {"-selection", "clipboard", "-o"});
  ASSERT_TRUE(pasted && pasted->success);
  EXPECT_EQ(pasted->stdout, *sent);
}

}  // namespace
}  // namespace ovik::sync
