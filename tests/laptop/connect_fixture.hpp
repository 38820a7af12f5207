#pragma once
// Shared pieces of the connect, status and disconnect tests: a throwaway
// certificate authority, tailnet reports and a scripted happy world.

#include <filesystem>
#include <string>

#include "tests/support/fake_system.hpp"

namespace ovik::test {

// A self-signed CA certificate (PEM) made once per test process with openssl.
const std::string& test_ca_pem();
// A certificate that is not a CA (basic constraints CA:FALSE).
const std::string& test_leaf_pem();

// `tailscale status --json` with the backend running and these peers:
// devbox (100.64.0.7, online), ovik (100.64.0.8, online), sleepy (offline).
std::string tailnet_report();

inline constexpr const char* kCaFetchCommand =
    "cat .local/share/ovik/ca.cert.pem 2>/dev/null || cat .local/share/quol/ca.cert.pem";

// Scripts the programs a successful connect meets, after any rules already
// added (earlier rules win): tailscale, sh -c command -v, ssh (probe, CA
// fetch, sync rules, share preparation), pkexec, mutagen (working, no
// sessions yet), hostname. Creates /run/systemd/resolve under the fake root.
void script_connected_world(FakeSystem& system, const std::string& ca_pem = test_ca_pem());

}  // namespace ovik::test
