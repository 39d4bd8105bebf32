// A per-run certificate authority for the fake cloud server: a fresh CA and a server certificate
// for 127.0.0.1 and localhost, made with OpenSSL at start. The CA's PEM text is what the till
// trusts through TILL_EXTRA_CA_FILE. Not thread-safe; owned by one server.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace till::fake_cloud {

class TestCa {
 public:
  TestCa();  // throws std::runtime_error when OpenSSL fails
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }
  // The CA certificate as PEM text.
  std::string ca_pem() const;
  // Writes the CA PEM to a file.
  void write_ca(const std::string& path) const;

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
};

}  // namespace till::fake_cloud
