// The server's certificate authority, checked before it becomes a trusted
// root of the whole system.

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "laptop/system.hpp"
#include "laptop/trust.hpp"

namespace ovik::laptop {

namespace {

// Deleters for the unique_ptrs below, so each OpenSSL object is released on every early return of
// the checker.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

// The trimmed answer must start with kBegin and end with kEnd exactly, so any text before or after
// the one block is refused.
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::unexpected<CoreError> refuse(std::string_view why) {
  return std::unexpected(CoreError::message("the server's certificate cannot be trusted: " + std::string(why)));
}

// Counts non-overlapping matches by resuming after each one; two certificates in one answer give 2
// for "-----BEGIN ".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

Expected<std::string> check_ca_certificate(std::string_view text) {
  auto body = trim(text);
  // The trailing space lets the count catch blocks of any type, so a key block next to the
  // certificate is also counted.
  if (count(body, "-----BEGIN ") == 0) return refuse("the answer holds no PEM certificate");
  if (count(body, "-----BEGIN ") > 1 || count(body, "-----END ") > 1)
    return refuse("the answer holds more than one PEM block; expected exactly one certificate");
  if (!body.starts_with(kBegin)) return refuse("the answer does not begin with the certificate");
  if (!body.ends_with(kEnd)) return refuse("the answer holds other text after the certificate");

  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
  if (!in) return refuse("out of memory");
  char* name_raw = nullptr;
  char* header_raw = nullptr;
  unsigned char* data_raw = nullptr;
  long length = 0;
  // PEM_read_bio allocates the name, header and data; they are taken over by unique_ptrs right
  // after.
  if (PEM_read_bio(in.get(), &name_raw, &header_raw, &data_raw, &length) != 1)
    return refuse("its PEM encoding is damaged");
  std::unique_ptr<char, OpenSslFree> name(name_raw);
  std::unique_ptr<char, OpenSslFree> header(header_raw);
  std::unique_ptr<unsigned char, OpenSslFree> data(data_raw);
  // A non-empty header (such as encryption lines) or a block of another type is refused.
  if (std::string_view(name.get()) != "CERTIFICATE" || (header && header.get()[0] != '\0'))
    return refuse("its PEM encoding is damaged");

  const unsigned char* p = data.get();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, length));
  // d2i_X509 advances p past what it decoded; if p stops short of the end, extra bytes follow the
  // DER and the block is refused.
  if (!cert || p != data.get() + length) return refuse("it is not a valid X.509 certificate");
  std::uint32_t flags = X509_get_extension_flags(cert.get());
  if (flags & EXFLAG_INVALID) return refuse("it is not a valid X.509 certificate");
  // Both flags are needed: the basic constraints extension must be present and must mark the
  // certificate as an authority.
  if (!(flags & EXFLAG_BCONS) || !(flags & EXFLAG_CA))
    return refuse("it is not a certificate authority (its basic constraints do not allow signing certificates)");

  // The answer is OpenSSL's own re-encoding of the parsed certificate, not the text that came in.
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) return refuse("out of memory");
  char* pem = nullptr;
  // pem points into the BIO's memory, so it is copied into the string before `out` is freed.
  long size = BIO_get_mem_data(out.get(), &pem);
  return std::string(pem, static_cast<std::size_t>(size));
}

}  // namespace ovik::laptop
