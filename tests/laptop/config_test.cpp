/*
 * Unit tests for the laptop's path and configuration helpers, checked against exact strings. They
 * cover how the code folder argument becomes a path under a given home, which project names are
 * accepted, and where the config and tools folders live depending on HOME. They also cover how the
 * tools folder is put on PATH, how the start-up search path is extended, and how laptop.json is
 * written, parsed and read, each with its exact error text. One test checks that the loopback sshd
 * fixture answers to the `ovik` alias. The last test checks that private files end with mode 0600
 * and that a symbolic link is not written through.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "laptop/config.hpp"
#include "laptop/files.hpp"
#include "laptop/environment.hpp"
#include "laptop/system.hpp"
#include "tests/support/sshd.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

TEST(CodeDirArg, Table) {
  const path home = "/home/u";
  struct Case { std::string_view text; std::string expected; };
  // The rows show the rules: text is trimmed first, and blank text falls back to Code under home.
  // A leading "~/" is relative to home, so "~//opt" leaves the absolute "/opt", which replaces
  // home. "~" alone keeps the trailing slash, and "~user" is not expanded but joined as a plain
  // relative name. Absolute text stands as given, and inner spaces survive, as in "a b".
  const Case cases[] = {
      {"", "/home/u/Code"},        {" \t ", "/home/u/Code"},     {"~", "/home/u/"},
      {"~/src", "/home/u/src"},    {"~//opt", "/opt"},           {"work", "/home/u/work"},
      {"/data/code", "/data/code"}, {"~user/x", "/home/u/~user/x"}, {"  ~/a b  ", "/home/u/a b"},
  };
  // Streaming the input text labels whichever row fails.
  for (const auto& c : cases) EXPECT_EQ(code_dir_arg(home, c.text).string(), c.expected) << c.text;
}

TEST(ProjectDir, Names) {
  EXPECT_EQ(project_dir("web"), "~/Code/web");
  EXPECT_EQ(project_dir("my.app_2-x"), "~/Code/my.app_2-x");
  // Rejected names start with a dot, underscore or hyphen, are empty, or hold a space, a slash or
  // non-ASCII bytes. The accepted ones show that dots, underscores and hyphens are allowed after
  // the first character.
  for (std::string_view bad : {".hidden", "_x", "-x", "", "a b", "a/b", "caf\xC3\xA9"})
    EXPECT_FALSE(project_dir(bad)) << bad;
}

TEST(Locations, FromHome) {
  EXPECT_EQ(config_dir_in("/h").string(), "/h/.config/ovik");
  EXPECT_EQ(tools_dir("/h").string(), "/h/.local/share/ovik/bin");
  {
    // With HOME unset, home_dir is empty and config_dir turns that into a readable error rather
    // than a path.
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(home_dir());
    EXPECT_EQ(config_dir().error().text(), "the home directory is not set");
  }
  {
    // An empty HOME counts as unset, not as the current folder.
    test::ScopedEnv home("HOME", "");
    EXPECT_FALSE(home_dir());
  }
  test::ScopedEnv home("HOME", "/x/y");
  EXPECT_EQ(config_dir()->string(), "/x/y/.config/ovik");
}

// A second call must not add the folder twice. An entry spelled with a doubled slash and a
// trailing slash still counts as the same folder, so PATH stays as it is. A home containing ':'
// would split into two PATH entries, so nothing is added.
TEST(PrependToolsDir, OnceAndComparedAsPaths) {
  test::ScopedEnv path_var("PATH", "/usr/bin:/bin");
  prepend_tools_dir("/h");
  EXPECT_STREQ(std::getenv("PATH"), "/h/.local/share/ovik/bin:/usr/bin:/bin");
  prepend_tools_dir("/h");
  EXPECT_STREQ(std::getenv("PATH"), "/h/.local/share/ovik/bin:/usr/bin:/bin");
  ::setenv("PATH", "/usr/bin:/h//.local/share/ovik/bin/", 1);
  prepend_tools_dir("/h");
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/h//.local/share/ovik/bin/");
  ::setenv("PATH", "/bin", 1);
  prepend_tools_dir("/a:b");
  EXPECT_STREQ(std::getenv("PATH"), "/bin");
}

// Empty entries ("::" and a trailing ':') are dropped and the original order is kept. Each extra
// folder is appended only when no existing entry names the same path, so "/usr/local/bin/"
// suppresses "/usr/local/bin", and "/opt/./homebrew/bin" suppresses "/opt/homebrew/bin".
TEST(ExtendSearchPath, StartUpRewrite) {
  const auto extra = {std::string_view("/opt/homebrew/bin"), std::string_view("/usr/local/bin")};
  EXPECT_EQ(extend_search_path("/usr/bin::/bin:", extra), "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin");
  EXPECT_EQ(extend_search_path("/usr/local/bin/:/bin", extra), "/usr/local/bin/:/bin:/opt/homebrew/bin");
  EXPECT_EQ(extend_search_path("", extra), "/opt/homebrew/bin:/usr/local/bin");
  EXPECT_EQ(extend_search_path("/opt/./homebrew/bin:/usr//local/bin", extra), "/opt/./homebrew/bin:/usr//local/bin");
  EXPECT_TRUE(same_path("./bin", "./bin"));
  EXPECT_FALSE(same_path("./bin", "bin/x"));
}

// The file is an opening brace, three two-space-indented fields and a closing brace. The quotes in
// the path are escaped, but the non-ASCII letter is written as it is. Parsing the text back must
// give the same config.
TEST(LaptopConfigFile, WrittenAsFiveLines) {
  LaptopConfig config{"ovik", "100.64.0.7", "/home/u/Code \"é\""};
  auto text = laptop_config_json(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"server\": \"ovik\",\n  \"address\": \"100.64.0.7\",\n  \"code_dir\": \"/home/u/Code \\\"é\\\"\"\n}");
  EXPECT_EQ(*parse_laptop_config(*text), config);
  // A path that is not valid UTF-8 cannot be put into JSON, so writing fails before anything is
  // produced.
  auto bad = laptop_config_json({"s", "a", "/home/\xff"});
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

TEST(LaptopConfigFile, ReadFaults) {
  const std::string prefix = "~/.config/ovik/laptop.json is damaged: ";
  struct Case { std::string text, expected; };
  // The first row shows that unknown fields, whatever their type, are ignored. Every other row
  // gets the file's name and "is damaged" in front of the parser's message with its line and
  // column. An empty input ends at column 0.
  const Case cases[] = {
      {"{\"server\": \"s\", \"address\": \"a\", \"code_dir\": \"/c\", \"future\": [1, {}]}", "ok"},
      {"{\n  \"server\": \"s\",\n  \"address\": \"a\"\n}", prefix + "missing field `code_dir` at line 4 column 1"},
      {"{\"server\": \"s\", \"server\": \"t\", \"address\": \"a\", \"code_dir\": \"/c\"}",
       prefix + "duplicate field `server` at line 1 column 24"},
      {"{\"server\": \"s\", \"address\": null, \"code_dir\": \"/c\"}",
       prefix + "invalid type: null, expected a string at line 1 column 31"},
      {"{\"server\": \"s\", \"address\": 7, \"code_dir\": \"/c\"}",
       prefix + "invalid type: integer `7`, expected a string at line 1 column 28"},
      {"{\"server\": \"s\", \"address\": \"a\", \"code_dir\": \"/c\"} x", prefix + "trailing characters at line 1 column 51"},
      {"", prefix + "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_laptop_config(c.text);
    // "ok" stands in for success, so one comparison covers both outcomes.
    EXPECT_EQ(r ? "ok" : r.error().text(), c.expected) << c.text;
  }
}

TEST(LaptopConfigFile, MissingAndUnreadable) {
  test::TempHome home;
  // A missing laptop.json is reported as "not connected" with the command to run, not as a file
  // error.
  EXPECT_EQ(read_laptop_config(home.path()).error().text(), "this laptop is not connected yet; run ovik laptop connect");
  // A folder in the file's place cannot be read (tests run as root, so modes do not stop them).
  std::filesystem::create_directories(home / ".config/ovik/laptop.json");
  // Any other read failure passes the OS text and number through unchanged.
  EXPECT_EQ(read_laptop_config(home.path()).error().text(), "Is a directory (os error 21)");
}

// The test checks the sshd fixture itself. The written ssh config gives the alias `ovik`, and
// running pwd over it must land in the fixture's server home. trim drops pwd's trailing newline.
TEST(SshdFixture, SshOvikReachesTheServerHome) {
  test::TempHome home;
  test::Sshd sshd;
  test::write_text(home / ".ssh/config", "Host ovik\n  HostName 100.64.0.7\n  User dev\n");
  RealSystem system;
  auto r = system.run("ssh", {"ovik", "true"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->success) << r->stderr;
  auto pwd = system.run("ssh", {"ovik", "pwd"});
  EXPECT_EQ(trim(pwd->stdout), sshd.server_home().string());
}

}  // namespace
}  // namespace ovik::laptop

namespace ovik::laptop {
namespace {

// The old file starts at 0644 and write_private_file must narrow it to 0600 while replacing the
// content.
TEST(PrivateFile, NarrowsAnOlderFileAndRefusesLinks) {
  test::TempDir dir;
  auto file = dir / "app-token";
  test::write_text(file, "old");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_private_file(file, "secret"));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_text(file), "secret");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_EQ(write_private_file(dir / "link", "x").error().text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  // replace_file takes the mode explicitly; here 0600 must be the result on a new file.
  ASSERT_TRUE(replace_file(dir / "whole", "new", 0600));
  ::stat((dir / "whole").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ovik::laptop
