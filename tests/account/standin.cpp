#include "tests/account/standin.hpp"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/fake_bin.hpp"

namespace ovik::test {

namespace {

// A command that cannot be spawned throws; one that starts and fails is returned for the caller to
// check success.
laptop::CommandOutput run(const std::string& program, const std::vector<std::string>& args,
                          std::optional<std::string_view> input = std::nullopt) {
  auto command = laptop::system_command(program);
  command.args_from(args);
  auto out = laptop::run_command(command, input);
  if (!out) throw std::runtime_error(program + ": " + out.error().text());
  return *out;
}

// ASCII case-insensitive comparison of strings of equal length; the cast to unsigned char keeps
// bytes above 127 valid input for tolower.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
  TestTls tls{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // EC keys keep this fast; the server certificate names the address itself.
  const std::string script =
      "set -e\n"
      "cd \"$1\"\n"
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-keyout ca.key -out ca.pem -subj /CN=ovik-test-ca "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null\n"
      "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext\n"
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
      "-extfile ext -out server.pem 2>/dev/null\n";
  // The directory goes in as $1 after the placeholder $0, so the path is never spliced into the
  // script text; set -e stops at the first failing openssl step.
  auto out = run("sh", {"-c", script, "sh", dir.string()});
  if (!out.success) throw std::runtime_error("openssl: " + out.stderr);
  return tls;
}

VendorStandin::VendorStandin(std::optional<TestTls> tls) : tls_(std::move(tls)) {
  auto command = laptop::system_command("/usr/bin/python3");
  command.arg(support_file("vendor_standin.py").string()).arg("--exit-on-eof");
  if (tls_) command.arg("--cert").arg(tls_->cert.string()).arg("--key").arg(tls_->key.string());
  auto child = laptop::spawn(command, laptop::Stdio::pipe, laptop::Stdio::pipe, laptop::Stdio::inherit);
  if (!child) throw std::runtime_error("vendor stand-in: " + child.error().text());
  child_ = *child;
  std::string line;
  char c;
  while (::read(child_.stdout_fd, &c, 1) == 1 && c != '\n') line += c;
  if (line.empty()) throw std::runtime_error("vendor stand-in did not start");
  // std::stoi throws on a line that does not start with a number.
  port_ = std::stoi(line);
}

VendorStandin::~VendorStandin() {
  ::close(child_.stdin_fd);
  ::close(child_.stdout_fd);
  ::kill(child_.pid, SIGTERM);
  (void)laptop::wait_child(child_.pid);
}

std::string VendorStandin::origin() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string VendorStandin::control(const std::string& method, const std::string& path,
                                   const std::string& body) const {
  // --fail turns an HTTP error status into a failed run with curl's message on stderr;
  // --data-binary @- sends the body from standard input, even when it is empty.
  std::vector<std::string> args{"-sS", "--fail", "-X", method, "--data-binary", "@-"};
  if (tls_) args.insert(args.end(), {"--cacert", tls_->ca.string()});
  args.push_back(origin() + path);
  auto out = run("curl", args, body);
  if (!out.success) throw std::runtime_error("vendor stand-in control " + path + ": " + out.stderr);
  return out.stdout;
}

void VendorStandin::add_rules(const json::Json& rules) { control("POST", "/_standin/rules", rules.dump()); }

void VendorStandin::reset() { control("POST", "/_standin/reset", ""); }

json::Json VendorStandin::log() const { return json::Json::parse(control("GET", "/_standin/log", "")); }

// Headers are logged as [name, value] pairs; the first pair whose name matches without regard to
// case wins, and at() throws if the request has no headers.
std::optional<std::string> VendorStandin::header(const json::Json& request, std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    if (same_letters(pair.at(0).get<std::string>(), name)) return pair.at(1).get<std::string>();
  }
  return std::nullopt;
}

}  // namespace ovik::test
