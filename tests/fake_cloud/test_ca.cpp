/*
 * Builds a two-level certificate chain in memory: a self-signed CA, then a server certificate
 * signed with the CA's key. Both start in new_cert, gain extensions through add_ext and are signed
 * last, since the signature covers all other content. The object owns the keys and certificates
 * until its destructor, so pointers from the accessors must not outlive it.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace till::fake_cloud {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// The context lets OpenSSL derive values from the certificates: "hash" needs the subject's public
// key, "keyid" the issuer's key identifier. X509_add_ext stores a copy, so the local extension is
// freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Keeps the serial below 2^127, so its DER form fits 16 bytes without a leading zero byte; 0xFF
  // becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Starting an hour in the past tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa::TestCa() {
  ca_key_ = new_key();
  ca_cert_ = new_cert(ca_key_, "Till Test CA");
  // Issuer equals subject, which makes this the self-signed root.
  X509_set_issuer_name(ca_cert_, X509_get_subject_name(ca_cert_));
  add_ext(ca_cert_, ca_cert_, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca_cert_, ca_cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca_cert_, ca_cert_, NID_subject_key_identifier, "hash");
  check(X509_sign(ca_cert_, ca_key_, EVP_sha256()) > 0, "CA signature");

  server_key_ = new_key();
  server_cert_ = new_cert(server_key_, "127.0.0.1");
  X509_set_issuer_name(server_cert_, X509_get_subject_name(ca_cert_));
  add_ext(server_cert_, ca_cert_, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server_cert_, ca_cert_, NID_key_usage, "critical,digitalSignature");
  add_ext(server_cert_, ca_cert_, NID_ext_key_usage, "serverAuth");
  // Clients match the host against these entries; an IP address needs the IP type, not DNS.
  add_ext(server_cert_, ca_cert_, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Copies the CA's subject key identifier, so the CA must already carry that extension.
  add_ext(server_cert_, ca_cert_, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server_cert_, ca_key_, EVP_sha256()) > 0, "server signature");
}

TestCa::~TestCa() {
  X509_free(server_cert_);
  EVP_PKEY_free(server_key_);
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
}

std::string TestCa::ca_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca_cert_);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO and is not null-terminated, so copy by length before
  // freeing.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void TestCa::write_ca(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_pem();
  if (!out) throw std::runtime_error("test CA: cannot write " + path);
}

}  // namespace till::fake_cloud
