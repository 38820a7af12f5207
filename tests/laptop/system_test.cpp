/*
 * Runs RealSystem against real programs and small scripts on PATH, to pin down how it starts
 * children, feeds and drains their pipes, and reports their outcome. It also checks the shell
 * quoting, error text and trimming helpers. A program that ran, and one that was not found, both
 * give a CommandOutput, whereas a process that could not be started or fed gives an error.
 */
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>

#include "laptop/system.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

using test::FakeBin;

TEST(RealSystemRun, OutcomesOfPrograms) {
  FakeBin bin;
  bin.add("exits-one", "echo out; echo err >&2; exit 1\n");
  bin.add("killed", "kill -TERM $$\n");
  bin.add("bad-utf8", "printf 'ok\\377!'\n");
  test::write_text(bin.dir() / "not-executable", "#!/bin/sh\necho hi\n");
  bin.add("no-interpreter", "#!/no/such/interpreter\n");
  RealSystem system;

  struct Case { std::string program; std::string out, err; bool success; };
  // A missing program and a script whose interpreter is missing both come back as a failed output
  // with "name: not found" on stderr. A child killed by a signal is a plain failure. Bytes that
  // are not UTF-8 come back with U+FFFD in their place.
  const Case cases[] = {
      {"true", "", "", true},
      {"no-such-program", "", "no-such-program: not found", false},
      {"exits-one", "out\n", "err\n", false},
      {"killed", "", "", false},
      {"bad-utf8", "ok\xEF\xBF\xBD!", "", true},
      {"no-interpreter", "", "no-interpreter: not found", false},
  };
  for (const auto& c : cases) {
    auto r = system.run(c.program, {});
    ASSERT_TRUE(r) << c.program << ": " << r.error().text();
    EXPECT_EQ(r->stdout, c.out) << c.program;
    EXPECT_EQ(r->stderr, c.err) << c.program;
    EXPECT_EQ(r->success, c.success) << c.program;
  }
  // A file without the execute bit is an error, not a failed output.
  auto denied = system.run("not-executable", {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "Permission denied (os error 13)");

  // Unlike run, run_status reports a missing program as ENOENT.
  auto missing = system.run_status("no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(*system.run_status("true", {}));
  EXPECT_FALSE(*system.run_status("false", {}));
}

TEST(RealSystemRun, ArgumentsAndInputReachTheProgramUnchanged) {
  RealSystem system;
  // Each argument reaches printf unchanged, including spaces, $HOME, quotes and an empty string,
  // so no shell sits between.
  auto r = system.run("printf", {"%s|", "a b", "$HOME", "'\"", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout, "a b|$HOME|'\"||");
  // Without input the child reads the null device.
  auto empty = system.run("cat", {});
  EXPECT_EQ(empty->stdout, "");
  auto echoed = system.run("cat", {}, std::string_view("line\n"));
  EXPECT_EQ(echoed->stdout, "line\n");
}

TEST(RealSystemRun, LargeOutputsBothWaysDoNotDeadlock) {
  RealSystem system;
  std::string input(1 << 20, 'x');
  // Echo the input on stdout and write 1 MiB on stderr while still reading.
  auto r = system.run("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2 & cat; wait"}, input);
  ASSERT_TRUE(r) << r.error().text();
  // The full 1 MiB is read back on each pipe, which needs stdout and stderr drained while the
  // input is still being written.
  EXPECT_EQ(r->stdout.size(), input.size());
  EXPECT_EQ(r->stderr.size(), 1u << 20);
  EXPECT_TRUE(r->success);
}

TEST(RealSystemRun, ChildThatIgnoresItsInputIsAnError) {
  RealSystem system;
  std::string input(4 << 20, 'x');
  // 4 MiB of input to a child that exits without reading comes back as an EPIPE error.
  auto r = system.run("true", {}, input);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Broken pipe (os error 32)");
}

TEST(RealSystemRun, BackgroundChildHoldingThePipesDoesNotHang) {
  RealSystem system;
  auto start = std::chrono::steady_clock::now();
  // Like xclip: the direct child exits while a forked child keeps stdout open.
  auto r = system.run("sh", {"-c", "echo done; (sleep 30) & exit 0"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout, "done\n");
  EXPECT_TRUE(r->success);
  // The run ends when the direct child exits, rather than waiting for the grandchild to let go of
  // stdout; 10 seconds is well under the grandchild's 30.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RealSystemRun, ChildrenSeeOnlyTheStandardDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  RealSystem system;
  auto r = system.run("sh", {"-c", "ls /proc/self/fd"});
  ::close(leaked);
  ASSERT_TRUE(r);
  // 0, 1, 2 and the descriptor ls itself opens to read the folder.
  std::string fds = r->stdout;
  // The leaked descriptor must not appear, unless it is 3, a number that ls's own descriptor can
  // take.
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n") == std::string::npos || leaked == 3, true) << fds;
  EXPECT_EQ(std::count(fds.begin(), fds.end(), '\n'), 4) << fds;
}

TEST(RealSystemRun, ChildrenGetDefaultSigpipe) {
  RealSystem system;
  auto r = system.run("sh", {"-c", "grep SigIgn /proc/self/status | cut -f2"});
  ASSERT_TRUE(r);
  unsigned long long ignored = std::stoull(r->stdout, nullptr, 16);
  // SigIgn is a hexadecimal mask with bit SIGPIPE-1 set when SIGPIPE is ignored, so the child must
  // have that bit clear.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r->stdout;
}

TEST(RealSystem, ResolveHostPathAndSleep) {
  RealSystem system;
  // Lookups return addresses as strings, and an empty list when a name does not resolve. host_path
  // keeps absolute paths, folds a doubled leading slash, and maps the empty path to /.
  EXPECT_EQ(system.resolve("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(system.resolve("no-such-host.invalid").empty());
  EXPECT_EQ(system.host_path("/etc/resolv.conf"), "/etc/resolv.conf");
  EXPECT_EQ(system.host_path("//etc"), "/etc");
  EXPECT_EQ(system.host_path(""), "/");
  EXPECT_EQ(system.root(), "/");
}

TEST(ShellQuote, Words) {
  // The word goes inside single quotes, and each embedded quote is closed, escaped and reopened.
  // The run below shows sh reading the quoted text back literally.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a\nb $x"), "'a\nb $x'");
  RealSystem system;
  auto r = system.run("sh", {"-c", "printf %s " + shell_quote("it's $(x) `y`")});
  EXPECT_EQ(r->stdout, "it's $(x) `y`");
}

TEST(CoreErrorText, Forms) {
  EXPECT_EQ(CoreError::message("plain").text(), "plain");
  // An OS error reads as the system message followed by its number.
  EXPECT_EQ(CoreError::os(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(CoreError::io("failed to write whole buffer").text(), "failed to write whole buffer");
}

TEST(Trim, UnicodeWhiteSpace) {
  // trim also removes Unicode white space such as no-break, ideographic and em spaces, but keeps
  // other non-ASCII letters.
  EXPECT_EQ(trim(" \t\n x y \u00a0\u3000"), "x y");
  EXPECT_EQ(trim("\u2003"), "");
  EXPECT_EQ(trim("é"), "é");
}

}  // namespace
}  // namespace ovik::laptop
