#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "laptop/disconnect.hpp"
#include "laptop/progress.hpp"
#include "laptop/trust.hpp"
#include "tests/support/fake_bin.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::laptop {
namespace {

namespace fs = std::filesystem;
using test::FakeSystem;
using test::read_text;
using test::write_text;

// Certificates made once with the openssl program: two CAs, a leaf and one
// without basic constraints.
class Certs {
 public:
  static Certs& get() {
    static Certs certs;
    return certs;
  }
  std::string ca, ca2, leaf, plain;

 private:
  Certs() {
    write_text(dir_ / "req.cnf", "[req]\ndistinguished_name = dn\n[dn]\n");
    ca = make("ca", "-addext basicConstraints=critical,CA:TRUE");
    ca2 = make("ca2", "-addext basicConstraints=critical,CA:TRUE");
    leaf = make("leaf", "-addext basicConstraints=CA:FALSE");
    plain = make("plain", "");
  }
  std::string make(const std::string& name, const std::string& ext) {
    auto out = dir_ / (name + ".pem");
    auto command = fmt::format(
        "openssl req -x509 -config {} -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out {} "
        "-days 30 -subj /CN={} {} 2>&1",
        shell_quote((dir_ / "req.cnf").string()), shell_quote((dir_ / (name + ".key")).string()),
        shell_quote(out.string()), name, ext);
    RealSystem system;
    auto r = system.run("sh", {"-c", command});
    EXPECT_TRUE(r && r->success) << (r ? r->stdout : r.error().text());
    return read_text(out);
  }
  test::TempDir dir_;
};

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(CaCertificate, AcceptsExactlyOneCaAndAnswersCleanPem) {
  const auto& c = Certs::get();
  ASSERT_FALSE(c.ca.empty());
  // The body re-wrapped at other widths and with other line ends gives the
  // same clean PEM back.
  std::string body = c.ca.substr(28, c.ca.size() - 28 - 26);
  std::string joined;
  for (char ch : body)
    if (ch != '\n') joined += ch;
  std::string rewrapped = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < joined.size(); i += 76) rewrapped += joined.substr(i, 76) + "\n";
  rewrapped += "-----END CERTIFICATE-----\n";
  for (const std::string& answer : {c.ca, crlf(c.ca), "\n\n  " + c.ca + "\n\n", rewrapped}) {
    auto pem = check_ca_certificate(answer);
    ASSERT_TRUE(pem) << pem.error().text();
    EXPECT_EQ(*pem, c.ca);
  }
}

TEST(CaCertificate, RefusesEverythingElse) {
  const auto& c = Certs::get();
  const std::string prefix = "the server's certificate cannot be trusted: ";
  std::string damaged = c.ca;
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
  std::string truncated = c.ca.substr(0, 28) + c.ca.substr(28, 64) + "\n-----END CERTIFICATE-----\n";
  struct Case { std::string name; std::string answer; std::string why; };
  const Case cases[] = {
      {"empty", "", "the answer holds no PEM certificate"},
      {"not PEM", "hello\n", "the answer holds no PEM certificate"},
      {"two certificates", c.ca + c.ca2, "the answer holds more than one PEM block; expected exactly one certificate"},
      {"the same one twice", c.ca + c.ca, "the answer holds more than one PEM block; expected exactly one certificate"},
      {"trailing junk", c.ca + "rm -rf /\n", "the answer holds other text after the certificate"},
      {"leading junk", "junk\n" + c.ca, "the answer does not begin with the certificate"},
      {"private key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "the answer does not begin with the certificate"},
      {"damaged body", damaged, "it is not a valid X.509 certificate"},
      {"truncated body", truncated, "it is not a valid X.509 certificate"},
      {"a leaf", c.leaf, "it is not a certificate authority (its basic constraints do not allow signing certificates)"},
      {"no basic constraints", c.plain,
       "it is not a certificate authority (its basic constraints do not allow signing certificates)"},
  };
  for (const auto& k : cases) {
    auto pem = check_ca_certificate(k.answer);
    ASSERT_FALSE(pem) << k.name;
    // The damaged and truncated bodies may fail in the PEM layer already.
    if (k.why == "it is not a valid X.509 certificate") {
      EXPECT_TRUE(pem.error().text() == prefix + k.why || pem.error().text() == prefix + "its PEM encoding is damaged")
          << k.name << ": " << pem.error().text();
    } else {
      EXPECT_EQ(pem.error().text(), prefix + k.why) << k.name;
    }
  }
}

// ---------------------------------------------------------------- script

// A laptop with the four tools, systemd-resolved running and in use.
struct Laptop {
  FakeSystem system;
  test::TempDir dir;
  fs::path cert = dir / "o'neil/ca.pem";
  explicit Laptop(std::string_view missing_tool = "") {
    for (std::string_view tool : {"wl-paste", "wl-copy", "xclip", "certutil"})
      system.on("sh", {"-c", fmt::format("command -v '{}'", tool)},
                tool == missing_tool ? FakeSystem::failed() : FakeSystem::ok());
    fs::create_directories(system.host_path("/run/systemd/resolve"));
    resolv("nameserver 127.0.0.53\noptions edns0\n");
    write_text(cert, Certs::get().ca);
  }
  void resolv(const std::string& text) {
    fs::create_directories(system.host_path("/etc"));
    write_text(system.host_path("/etc/resolv.conf"), text);
  }
};

std::string expected_store_line() {
  std::string lines;
  std::string pem = Certs::get().ca;
  for (std::size_t at = 0; at < pem.size();) {
    auto lf = pem.find('\n', at);
    lines += " '" + pem.substr(at, lf - at) + "'";
    at = lf + 1;
  }
  return "t=$(mktemp) && printf '%s\\n'" + lines +
         " > \"$t\" && { if [ -d /usr/local/share/ca-certificates ]; then install -m 0644 \"$t\" "
         "/usr/local/share/ca-certificates/ovik-environment-ca.crt && update-ca-certificates; elif [ -d "
         "/etc/pki/ca-trust/source/anchors ]; then install -m 0644 \"$t\" "
         "/etc/pki/ca-trust/source/anchors/ovik-environment-ca.pem && update-ca-trust; elif [ -d "
         "/etc/pki/trust/anchors ]; then install -m 0644 \"$t\" /etc/pki/trust/anchors/ovik-environment-ca.pem && "
         "update-ca-certificates; elif [ -d /etc/ca-certificates/trust-source/anchors ]; then install -m 0644 \"$t\" "
         "/etc/ca-certificates/trust-source/anchors/ovik-environment-ca.crt && trust extract-compat; else trust anchor "
         "--store \"$t\"; fi; s=$?; rm -f \"$t\"; [ \"$s\" -eq 0 ]; } && { command -v certutil >/dev/null || "
         "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libnss3-tools >/dev/null 2>&1 || dnf install -y -q "
         "nss-tools >/dev/null 2>&1 || pacman -S --needed --noconfirm nss >/dev/null 2>&1 || true; }";
}

const std::string kDnsLine =
    "mkdir -p /etc/systemd/resolved.conf.d && printf '[Resolve]\\nDNS=100.64.0.7\\nDomains=~ovik.test\\n' > "
    "/etc/systemd/resolved.conf.d/ovik.conf && systemctl restart systemd-resolved";

const std::string kPackageLine =
    "(if command -v apt-get >/dev/null; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y "
    "-qq wl-clipboard xclip libnss3-tools; elif command -v dnf >/dev/null; then dnf install -y -q wl-clipboard xclip "
    "nss-tools; elif command -v zypper >/dev/null; then zypper --non-interactive install wl-clipboard xclip "
    "mozilla-nss-tools; elif command -v pacman >/dev/null; then pacman -S --needed --noconfirm wl-clipboard xclip "
    "nss; fi) || true";

void expect_valid_shell(const std::string& script) {
  RealSystem system;
  auto r = system.run("sh", {"-n", "-c", script});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success) << r->stderr;
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

TEST(TrustScript, EverythingInPlace) {
  Laptop laptop;
  MemoryProgress progress;
  auto script = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
  ASSERT_TRUE(script) << script.error().text();
  EXPECT_EQ(*script, expected_store_line() + " && " + kDnsLine);
  EXPECT_EQ(progress.bytes(), "");
  // The user's file is never named in the script: its checked body is.
  // (Base64 lines may end in "o" before their closing quote, so look for the
  // quoted path and for the escaped quote instead of a bare "o'".)
  EXPECT_EQ(script->find(laptop.cert.string()), std::string::npos);
  EXPECT_EQ(script->find(shell_quote(laptop.cert.string())), std::string::npos);
  EXPECT_EQ(script->find("'\\''"), std::string::npos);
  expect_valid_shell(*script);
}

TEST(TrustScript, SystemdResolvedNotRunning) {
  Laptop laptop;
  fs::remove(laptop.system.host_path("/run/systemd/resolve"));
  MemoryProgress progress;
  auto script = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, expected_store_line());
  EXPECT_EQ(progress.bytes(),
            "  WARNING: systemd-resolved is not running, so *.ovik.test is not sent to your server (100.64.0.7) and "
            "sites will not open.\n"
            "  Turn it on and connect again (it may be masked, as on some VM images):\n"
            "    sudo systemctl unmask systemd-resolved && sudo systemctl enable --now systemd-resolved\n"
            "    sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf\n"
            "  Or send *.ovik.test to 100.64.0.7 in the resolver you use.\n");
  expect_valid_shell(*script);
}

TEST(TrustScript, SystemdResolvedNotInUse) {
  Laptop laptop;
  laptop.resolv("nameserver 192.168.1.1\n");
  write_text(laptop.system.host_path("/etc/nsswitch.conf"), "hosts: files dns\n");
  MemoryProgress progress;
  auto script = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, expected_store_line() + " && " + kDnsLine);
  EXPECT_EQ(progress.bytes(),
            "  WARNING: *.ovik.test is sent to your server through systemd-resolved, but this computer's "
            "/etc/resolv.conf does not use it, so sites will not open.\n"
            "  point it at systemd-resolved with `sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf` "
            "(NetworkManager follows), then run ovik laptop connect again\n");
}

TEST(TrustScript, MissingToolsPutThePackageLineFirst) {
  EXPECT_EQ(kPackageLine.size(), 452u);
  for (const char* missing : {"wl-paste", "certutil"}) {
    Laptop laptop(missing);
    MemoryProgress progress;
    auto script = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, kPackageLine + " && " + expected_store_line() + " && " + kDnsLine) << missing;
    expect_valid_shell(*script);
    // The tests stop at the first missing tool.
    EXPECT_EQ(laptop.system.calls_of("sh").back().args[1], fmt::format("command -v '{}'", missing));
  }
}

TEST(TrustScript, RefusesWhatWasNotChecked) {
  Laptop laptop;
  MemoryProgress progress;
  write_text(laptop.cert, Certs::get().ca + "junk\n");
  auto junk = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text(),
            "the server's certificate cannot be trusted: the answer holds other text after the certificate");
  fs::remove(laptop.cert);
  EXPECT_EQ(build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress).error().os_error(),
            ENOENT);
  write_text(laptop.cert, Certs::get().ca);
  for (const char* address : {"", "100.64.0.7; reboot", "$(id)", "fd7a::1"}) {
    auto bad = build_trust_script(laptop.system, Platform::Linux, laptop.cert, address, progress);
    ASSERT_FALSE(bad) << address;
    EXPECT_EQ(bad.error().text(), fmt::format("unexpected tailnet address '{}'", address));
  }
  EXPECT_EQ(progress.bytes(), "");
}

TEST(RunPrivileged, OneShellScriptThroughTheElevation) {
  for (auto [elevation, program] : {std::pair{Elevation::Pkexec, "pkexec"}, std::pair{Elevation::Sudo, "sudo"}}) {
    FakeSystem system;
    system.on_status(program, true);
    auto ran = run_privileged(elevation, system, "echo 'a b' && true");
    ASSERT_TRUE(ran);
    EXPECT_TRUE(*ran);
    ASSERT_EQ(system.calls.size(), 1u);
    EXPECT_TRUE(system.calls[0].status);
    EXPECT_EQ(system.calls[0].program, program);
    EXPECT_EQ(system.calls[0].args, (std::vector<std::string>{"sh", "-c", "echo 'a b' && true"}));
  }
  FakeSystem cancelled;
  cancelled.on_status("pkexec", false);
  EXPECT_FALSE(*run_privileged(Elevation::Pkexec, cancelled, "true"));
  FakeSystem missing;  // run_status of an unscripted program: not found
  EXPECT_EQ(run_privileged(Elevation::Pkexec, missing, "true").error().os_error(), ENOENT);

  // Recording programs on PATH: 0, 126 for a cancelled prompt, 127 for no agent.
  RealSystem real;
  for (auto [status, expected] : {std::pair{0, true}, std::pair{126, false}, std::pair{127, false}}) {
    test::FakeBin bin;
    bin.add("pkexec", "printf '%s\\n' \"$@\" > " + shell_quote((bin.dir() / "args").string()) + "\nexit " +
                          std::to_string(status) + "\n");
    auto ran = run_privileged(Elevation::Pkexec, real, "echo it's");
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, expected) << status;
    EXPECT_EQ(read_text(bin.dir() / "args"), "sh\n-c\necho it's\n");
  }
}

TEST(ClipboardNote, OnlyWhenNeitherToolIsFound) {
  struct Case { bool wl_paste, xclip; bool note; std::size_t tests; };
  for (const auto& c : {Case{true, false, false, 1}, Case{false, true, false, 2}, Case{false, false, true, 2}}) {
    FakeSystem system;
    system.on("sh", {"-c", "command -v 'wl-paste'"}, c.wl_paste ? FakeSystem::ok() : FakeSystem::failed());
    system.on("sh", {"-c", "command -v 'xclip'"}, c.xclip ? FakeSystem::ok() : FakeSystem::failed());
    MemoryProgress progress;
    ASSERT_TRUE(clipboard_tools_note(system, Platform::Linux, progress));
    EXPECT_EQ(progress.bytes(), c.note ? "  Sending clipboard screenshots needs wl-clipboard or xclip, which could not "
                                         "be installed; install one with your package manager.\n"
                                       : "");
    EXPECT_EQ(system.calls.size(), c.tests);
  }
}

TEST(ResolvedInUse, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> resolv, nsswitch;
    bool in_use;
  };
  const Case cases[] = {
      {"no resolv.conf", std::nullopt, "hosts: files dns\n", true},
      {"stub name server", "nameserver 127.0.0.53\n", std::nullopt, true},
      {"stub with a comment and CRLF", "search x\r\nnameserver\t127.0.0.53 # stub\r\n", std::nullopt, true},
      {"commented out", "#nameserver 127.0.0.53\n", std::nullopt, false},
      {"one more digit", "nameserver 127.0.0.530\n", std::nullopt, false},
      {"other server, no nsswitch", "nameserver 10.0.0.1\n", std::nullopt, false},
      {"other server, resolve on hosts", "nameserver 10.0.0.1\n", "hosts: files resolve [!UNAVAIL=return] dns\n",
       true},
      {"indented hosts line", "nameserver 10.0.0.1\n", "   hosts:   mymachines resolve\n", true},
      {"resolve glued to its action", "nameserver 10.0.0.1\n", "hosts: files resolve[!UNAVAIL=return] dns\n", false},
      {"resolve on another line", "nameserver 10.0.0.1\n", "networks: resolve\nhosts: files\n", false},
      {"hosts with no space", "nameserver 10.0.0.1\n", "hosts:resolve\n", true},
      {"stub and nsswitch without resolve", "nameserver 127.0.0.53\n", "hosts: files dns\n", true},
      {"unicode space", "nameserver\u00a0127.0.0.53\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    fs::create_directories(system.host_path("/etc"));
    if (c.resolv) write_text(system.host_path("/etc/resolv.conf"), *c.resolv);
    if (c.nsswitch) write_text(system.host_path("/etc/nsswitch.conf"), *c.nsswitch);
    EXPECT_EQ(resolved_in_use(system), c.in_use) << c.name;
  }
}

// The script run for real, as root inside a throwaway root: `pkexec` on PATH
// is a stand-in that starts bubblewrap with temporary folders bound over
// /etc, /tmp and the anchor folder, and recording stand-ins for the refresh
// commands; nothing reaches the real system.
class Sandbox {
 public:
  explicit Sandbox(bool anchor_folder = true, const std::string& refresh_body = "") {
    for (const char* sub : {"etc", "tmp", "anchors", "fake"}) fs::create_directories(root_ / sub);
    auto fake = root_ / "fake";
    auto record = [&](const char* name, const std::string& extra) {
      write_text(fake / name, std::string("#!/bin/sh\necho \"") + name + " $*\" >> /fake/log\n" + extra, true);
    };
    record("update-ca-certificates", refresh_body);
    record("update-ca-trust", "");
    record("systemctl", "");
    record("trust", "[ \"$1\" = anchor ] && cat \"$3\" > /fake/anchored.pem\n");
    std::string binds = fmt::format(
        "--ro-bind /usr /usr --ro-bind /bin /bin --ro-bind /sbin /sbin --ro-bind /lib /lib --ro-bind-try /lib64 /lib64 "
        "--ro-bind-try /lib32 /lib32 --proc /proc --dev /dev --bind {etc} /etc --bind {tmp} /tmp {anchors} "
        "--bind {fake} /fake --unshare-net --die-with-parent --clearenv --setenv PATH /fake:/usr/sbin:/usr/bin",
        fmt::arg("etc", shell_quote((root_ / "etc").string())), fmt::arg("tmp", shell_quote((root_ / "tmp").string())),
        fmt::arg("fake", shell_quote(fake.string())),
        fmt::arg("anchors", anchor_folder ? "--bind " + shell_quote((root_ / "anchors").string()) +
                                                " /usr/local/share/ca-certificates"
                                          : std::string("--tmpfs /usr/local/share")));
    bin_.add("pkexec", "exec bwrap " + binds + " \"$@\"\n");
  }
  static bool available() {
    RealSystem system;
    auto r = system.run("bwrap", {"--ro-bind", "/", "/", "--dev", "/dev", "--tmpfs", "/tmp", "true"});
    return r && r->success && fs::is_directory("/usr/local/share/ca-certificates");
  }
  fs::path operator/(const std::string& rest) const { return root_ / rest; }
  std::vector<std::string> tmp_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) out.push_back(e.path().filename());
    return out;
  }

 private:
  test::TempDir root_;
  test::FakeBin bin_;
};

Expected<bool> run_trust_script(Laptop& laptop, bool swap_the_file = false) {
  MemoryProgress progress;
  auto script = build_trust_script(laptop.system, Platform::Linux, laptop.cert, "100.64.0.7", progress);
  if (!script) return std::unexpected(script.error());
  if (swap_the_file) {
    // The user's file turns into a link to a secret between the check and the run.
    write_text(laptop.dir / "secret", "root:$6$hash:19000::::::\n");
    fs::remove(laptop.cert);
    fs::create_symlink(laptop.dir / "secret", laptop.cert);
  }
  RealSystem real;
  return run_privileged(Elevation::Pkexec, real, *script);
}

TEST(TrustScriptRun, InThrowawayRoot) {
  if (!Sandbox::available()) GTEST_SKIP() << "bubblewrap cannot make a throwaway root here";
  Sandbox box;
  Laptop laptop;
  auto ran = run_trust_script(laptop, true);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(*ran);
  EXPECT_EQ(read_text(box / "anchors/ovik-environment-ca.crt"), Certs::get().ca);
  struct stat st {};
  ASSERT_EQ(::stat((box / "anchors/ovik-environment-ca.crt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read_text(box / "etc/systemd/resolved.conf.d/ovik.conf"),
            "[Resolve]\nDNS=100.64.0.7\nDomains=~ovik.test\n");
  EXPECT_EQ(read_text(box / "fake/log"), "update-ca-certificates \nsystemctl restart systemd-resolved\n");
  EXPECT_TRUE(box.tmp_entries().empty());  // the script's temporary copy is gone
}

TEST(TrustScriptRun, NoAnchorFolderHandsItToTrust) {
  if (!Sandbox::available()) GTEST_SKIP() << "bubblewrap cannot make a throwaway root here";
  Sandbox box(false);
  Laptop laptop;
  auto ran = run_trust_script(laptop);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(*ran);
  EXPECT_EQ(read_text(box / "fake/anchored.pem"), Certs::get().ca);
  auto log = read_text(box / "fake/log");
  EXPECT_TRUE(log.starts_with("trust anchor --store /tmp/")) << log;
  EXPECT_TRUE(box.tmp_entries().empty());
}

TEST(TrustScriptRun, FailingRefreshStopsTheScript) {
  if (!Sandbox::available()) GTEST_SKIP() << "bubblewrap cannot make a throwaway root here";
  Sandbox box(true, "exit 1\n");
  Laptop laptop;
  auto ran = run_trust_script(laptop);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_FALSE(*ran);
  EXPECT_FALSE(fs::exists(box / "etc/systemd"));  // no DNS routing after the failure
  EXPECT_TRUE(box.tmp_entries().empty());
}

// Disconnect's undo script in the same throwaway root: the drop-in goes, the
// resolver is restarted, and nothing else under /etc is touched.
TEST(TrustScriptRun, UndoScriptRemovesTheDropIn) {
  if (!Sandbox::available()) GTEST_SKIP() << "bubblewrap cannot make a throwaway root here";
  Sandbox box;
  write_text(box / "etc/systemd/resolved.conf.d/ovik.conf", "[Resolve]\nDNS=100.64.0.7\nDomains=~ovik.test\n");
  write_text(box / "etc/systemd/resolved.conf.d/other.conf", "[Resolve]\n");
  expect_valid_shell(dns_undo_script());
  RealSystem real;
  for (int run = 0; run < 2; ++run) {  // a second run finds nothing to remove and still succeeds
    auto ran = run_privileged(Elevation::Pkexec, real, dns_undo_script());
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_TRUE(*ran);
  }
  EXPECT_FALSE(fs::exists(box / "etc/systemd/resolved.conf.d/ovik.conf"));
  EXPECT_TRUE(fs::exists(box / "etc/systemd/resolved.conf.d/other.conf"));
  EXPECT_EQ(read_text(box / "fake/log"),
            "systemctl restart systemd-resolved\nsystemctl restart systemd-resolved\n");
}

// -------------------------------------------------------------------- NSS

void make_profile(const fs::path& dir, const char* db = "cert9.db") {
  fs::create_directories(dir);
  write_text(dir / db, "");
}

TEST(NssDatabases, CandidatesInOrder) {
  test::TempDir home;
  EXPECT_TRUE(nss_databases(home.path()).empty());
  fs::create_directories(home / ".pki/nssdb");
  make_profile(home / ".mozilla/firefox/b.default");
  make_profile(home / ".mozilla/firefox/a.work");
  make_profile(home / ".mozilla/firefox/old", "cert8.db");
  fs::create_directories(home / ".mozilla/firefox/empty");
  write_text(home / ".mozilla/firefox/profiles.ini", "");
  make_profile(home / "snap/firefox/common/.mozilla/firefox/s.default");
  make_profile(home / ".var/app/org.mozilla.firefox/.mozilla/firefox/f.default");
  fs::create_directories(home / ".mozilla/firefox/dir-db/cert9.db");  // a folder, not a database file
  EXPECT_EQ(nss_databases(home.path()),
            (std::vector<fs::path>{home / ".pki/nssdb", home / ".mozilla/firefox/a.work",
                                   home / ".mozilla/firefox/b.default",
                                   home / "snap/firefox/common/.mozilla/firefox/s.default",
                                   home / ".var/app/org.mozilla.firefox/.mozilla/firefox/f.default"}));
  test::TempDir other;
  fs::create_directories(other / ".pki");
  write_text(other / ".pki/nssdb", "");  // a file is no database
  EXPECT_TRUE(nss_databases(other.path()).empty());
}

std::vector<std::string> certutil_args(const fs::path& db, const fs::path& cert) {
  return {"-d", "sql:" + db.string(), "-A", "-t", "C,,", "-n", "ovik environment CA", "-i", cert.string()};
}

TEST(TrustNss, NotesAfterThePass) {
  const fs::path cert = "/home/u/.config/ovik/ca.pem";
  {
    test::TempDir home;
    FakeSystem system;
    MemoryProgress progress;
    ASSERT_TRUE(trust_nss(system, Platform::Linux, cert, home.path(), progress));
    EXPECT_TRUE(system.calls.empty());
    EXPECT_EQ(progress.bytes(), "");
  }
  {
    // Only the shared database: no Firefox note.
    test::TempDir home;
    make_profile(home / ".pki/nssdb");
    FakeSystem system;
    system.on_any("certutil", [](const FakeSystem::Call&) -> Expected<CommandOutput> { return FakeSystem::ok(); });
    MemoryProgress progress;
    ASSERT_TRUE(trust_nss(system, Platform::Linux, cert, home.path(), progress));
    ASSERT_EQ(system.calls.size(), 1u);
    EXPECT_EQ(system.calls[0].args, certutil_args(home / ".pki/nssdb", cert));
    EXPECT_EQ(progress.bytes(), "");
  }
  {
    test::TempDir home;
    fs::create_directories(home / ".pki/nssdb");
    make_profile(home / ".mozilla/firefox/a.default");
    FakeSystem system;
    system.on_any("certutil", [](const FakeSystem::Call&) -> Expected<CommandOutput> { return FakeSystem::ok(); });
    MemoryProgress progress;
    ASSERT_TRUE(trust_nss(system, Platform::Linux, cert, home.path(), progress));
    EXPECT_EQ(system.calls.size(), 2u);
    EXPECT_EQ(progress.bytes(), "  Firefox trusts the certificate after a restart.\n");
  }
  {
    // certutil missing: every database fails, and the only note names it.
    test::TempDir home;
    fs::create_directories(home / ".pki/nssdb");
    make_profile(home / ".mozilla/firefox/a.default");
    FakeSystem system;
    MemoryProgress progress;
    ASSERT_TRUE(trust_nss(system, Platform::Linux, cert, home.path(), progress));
    EXPECT_EQ(system.calls.size(), 2u);
    EXPECT_EQ(progress.bytes(),
              "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in Chrome and Firefox "
              "too.\n");
  }
}

// The real certutil on throwaway databases.
TEST(TrustNss, RealCertutil) {
  test::TempHome home;
  RealSystem system;
  auto make_db = [&](const fs::path& dir) {
    fs::create_directories(dir);
    auto r = system.run("certutil", {"-N", "-d", "sql:" + dir.string(), "--empty-password"});
    ASSERT_TRUE(r && r->success) << (r ? r->stderr : r.error().text());
  };
  make_db(home / ".pki/nssdb");
  make_db(home / ".mozilla/firefox/x.default");
  auto cert = home / ".config/ovik/ca.pem";
  fs::create_directories(cert.parent_path());
  write_text(cert, Certs::get().ca);
  for (int round = 0; round < 2; ++round) {  // a second connect adds it again
    MemoryProgress progress;
    ASSERT_TRUE(trust_nss(system, Platform::Linux, cert, home.path(), progress));
    EXPECT_EQ(progress.bytes(), "  Firefox trusts the certificate after a restart.\n");
  }
  for (const auto& db : nss_databases(home.path())) {
    auto listed = system.run("certutil", {"-L", "-d", "sql:" + db.string()});
    ASSERT_TRUE(listed && listed->success);
    EXPECT_NE(listed->stdout.find("ovik environment CA"), std::string::npos) << listed->stdout;
    EXPECT_NE(listed->stdout.find("C,,"), std::string::npos) << listed->stdout;
  }
  // A certificate file certutil cannot read fails that pass with the note.
  MemoryProgress progress;
  ASSERT_TRUE(trust_nss(system, Platform::Linux, home / "missing.pem", home.path(), progress));
  EXPECT_EQ(progress.bytes(),
            "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in Chrome and Firefox "
            "too.\n");
}

}  // namespace
}  // namespace ovik::laptop
