/*
 * Shared helpers for the connect tests. Two certificates are made by running openssl through the
 * laptop's own command runner, and each is cached in a function-local static, so it is made at
 * most once per process. The file also gives a fixed `tailscale status --json` text and a set of
 * scripted answers that let a FakeSystem play through a connect that succeeds. Tests add their own
 * rules first and then call script_connected_world, because earlier rules win.
 */
#include "tests/laptop/connect_fixture.hpp"

#include <stdexcept>

#include "laptop/system.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovik::test {

namespace {

// A throwaway P-256 key and a self-signed certificate are written into a temporary folder, and
// only the certificate text is kept. `ca` switches the subject and the critical basicConstraints
// between CA:TRUE and CA:FALSE. Any failure throws with openssl's stderr, or with the runner's
// error when openssl could not start.
std::string make_certificate(bool ca) {
  TempDir dir;
  auto command = laptop::system_command("openssl");
  command.args_from({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "3650",
                     "-subj", ca ? "/CN=ovik test environment CA" : "/CN=leaf.ovik.test", "-addext",
                     ca ? "basicConstraints=critical,CA:TRUE" : "basicConstraints=critical,CA:FALSE"});
  auto out = laptop::run_command(command, std::nullopt);
  if (!out || !out->success) throw std::runtime_error("openssl req failed: " + (out ? out->stderr : out.error().text()));
  return read_text(dir / "cert.pem");
}

}  // namespace

const std::string& test_ca_pem() {
  // A function-local static is initialised once, and the initialisation is thread-safe. If
  // make_certificate throws, initialisation is tried again on the next call.
  static const std::string pem = make_certificate(true);
  return pem;
}

const std::string& test_leaf_pem() {
  static const std::string pem = make_certificate(false);
  return pem;
}

// devbox lists its IPv4 address first, which is the one the tests expect connect to report. sleepy
// is offline, for the offline failure case.
std::string tailnet_report() {
  return R"({
  "BackendState": "Running",
  "Self": {"HostName": "laptop"},
  "Peer": {
    "nodekey:aa": {"HostName": "devbox", "DNSName": "devbox.tail1234.ts.net.", "TailscaleIPs": ["100.64.0.7", "fd7a:115c::7"], "Online": true},
    "nodekey:bb": {"HostName": "ovik", "DNSName": "ovik.tail1234.ts.net.", "TailscaleIPs": ["100.64.0.8"], "Online": true},
    "nodekey:cc": {"HostName": "sleepy", "DNSName": "sleepy.tail1234.ts.net.", "TailscaleIPs": ["100.64.0.9"], "Online": false}
  }
})";
}

// Exact `on` rules come before the broader `on_prefix` rules for the same program, so they win.
// For example, the CA fetch and the sync.json read are answered before the catch-all `ssh ovik`
// prefix. A plain `mutagen sync list` returns nothing, while a named list fails with "unable to
// locate" as if no session existed yet.
void script_connected_world(FakeSystem& system, const std::string& ca_pem) {
  // Creates, under the fake root, the folder whose absence makes the trust step print a
  // systemd-resolved warning, so the scripted transcript has none.
  std::filesystem::create_directories(system.host_path("/run/systemd/resolve"));
  system.on("tailscale", {"status", "--json"}, FakeSystem::ok(tailnet_report()));
  system.on_prefix("sh", {"-c"}, FakeSystem::ok("/usr/bin/tool\n"));
  system.on_prefix("ssh", {"-o", "BatchMode=yes"}, FakeSystem::ok());
  system.on("ssh", {"ovik", kCaFetchCommand}, FakeSystem::ok(ca_pem));
  system.on("ssh", {"ovik", "cat .config/ovik/sync.json"},
            FakeSystem::ok(R"({"version": 3, "enabled": true, "ignores": ["node_modules"], "server_only": [], )"
                           R"("projects": ["web", "api"]})"));
  system.on_prefix("ssh", {"ovik"}, FakeSystem::ok());
  system.on_status("pkexec", true);
  system.on("mutagen", {"version"}, FakeSystem::ok("0.18.1\n"));
  system.on("mutagen", {"sync", "list"}, FakeSystem::ok(""));
  system.on_prefix("mutagen", {"sync", "list"}, FakeSystem::failed("Error: unable to locate requested sessions"));
  system.on_prefix("mutagen", {"sync", "create"}, FakeSystem::ok("Created session sync_x\n"));
  system.on_prefix("mutagen", {"sync", "terminate"}, FakeSystem::ok());
  system.on("hostname", {}, FakeSystem::ok("laptop1\n"));
}

}  // namespace ovik::test
