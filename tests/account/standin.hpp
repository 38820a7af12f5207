#pragma once
// The vendor API stand-in (tests/support/vendor_standin.py) for the life of
// a test binary or a test, and a throwaway CA for its HTTPS form.

#include <filesystem>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "laptop/system.hpp"

namespace ovik::test {

struct TestTls {
  std::filesystem::path ca;    // the CA certificate curl is told to trust
  std::filesystem::path cert;  // the server certificate for 127.0.0.1
  std::filesystem::path key;
};

// Makes a CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
TestTls make_test_tls(const std::filesystem::path& dir);

class VendorStandin {
 public:
  explicit VendorStandin(std::optional<TestTls> tls = std::nullopt);
  ~VendorStandin();
  VendorStandin(const VendorStandin&) = delete;
  VendorStandin& operator=(const VendorStandin&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or https with TLS.
  std::string origin() const;
  // Appends scripted answers (see the script's documentation).
  void add_rules(const json::Json& rules);
  void reset();
  // The requests so far: [{"method", "path", "headers": [[n, v]...], "body"}].
  json::Json log() const;
  // The value of a header of one logged request (names without regard to case).
  static std::optional<std::string> header(const json::Json& request, std::string_view name);

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body) const;
  std::optional<TestTls> tls_;
  laptop::Child child_;
  int port_ = 0;
};

}  // namespace ovik::test
