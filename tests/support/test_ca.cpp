/*
 * Makes, once per process, a throwaway CA and a server certificate it signs, written as PEM files
 * into a fresh temporary folder. `test_ca` builds the `Holder` on first use, and the `Holder`
 * constructor does all the work. Its destructor removes the folder at program exit. Any OpenSSL
 * failure prints OpenSSL's error queue and aborts, so callers never see a half-made CA.
 */
#include "support/test_ca.h"

#include "build_config.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace quillmor::test {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// Adapts an OpenSSL free function so `unique_ptr` releases the object.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) die("EC P-256 key generation");
  return key;
}

// Parses an extension from its text form. The issuer in the context supplies the authority key
// identifier. `X509_add_ext` stores a copy, so the parsed extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die(value);
  if (X509_add_ext(cert, ext, -1) != 1) die("X509_add_ext");
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed (the CA itself).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, const std::string& alt_names) {
  Cert cert(X509_new());
  if (!cert) die("X509_new");
  // Version numbers count from zero, so 2 means X.509 v3, which is needed for extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) die("RAND_bytes");
  // DER integers are signed, so clearing the top bit keeps the random serial positive.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr)
    die("serial number");
  BN_free(bn);
  // An hour back, so a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Valid for seven days from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quillmor tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate names its own subject as issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) die("X509_set_pubkey");

  // For the CA itself the certificate is its own signer, so its subject key identifier serves both
  // roles.
  X509* signer = issuer ? issuer : cert.get();
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // "keyid:always" copies the issuer's subject key identifier, so the CA must carry one; it is
    // added in the CA branch.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
  }
  // Without an issuer key the certificate signs itself with its own key.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) die("X509_sign");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  if (bio == nullptr) die(path.c_str());
  // Each file holds either a certificate or an unencrypted private key, never both.
  bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                 : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (BIO_free(bio) != 1 || !ok) die(path.c_str());
}

std::string alt_names() {
  std::set<std::string> hosts = {"quillmor.test", "api.quillmor.test", QUILLMOR_API_HOST,
                                 QUILLMOR_SITE_HOST, kOtherTestHost, "localhost"};
  std::string names;
  for (const auto& host : hosts) names += "DNS:" + host + ",";
  return names + "IP:127.0.0.1";
}

struct Holder {
  TestCa ca;
  Holder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmor-test-ca-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    ca.dir = pattern;
    ca.ca_cert = ca.dir / "ca.pem";
    ca.server_cert = ca.dir / "server.pem";
    ca.server_key = ca.dir / "server-key.pem";

    Key ca_key = new_key();
    // The CA is made first, because the leaf needs its certificate and key to be signed.
    Cert ca_cert = make_cert(ca_key.get(), "Quillmor test CA", nullptr, nullptr, true, {});
    Key leaf_key = new_key();
    Cert leaf = make_cert(leaf_key.get(), "quillmor.test", ca_cert.get(), ca_key.get(), false,
                          alt_names());
    write_pem(ca.ca_cert, ca_cert.get(), nullptr);
    write_pem(ca.server_cert, leaf.get(), nullptr);
    write_pem(ca.server_key, nullptr, leaf_key.get());
  }
  ~Holder() {
    std::error_code ec;
    std::filesystem::remove_all(ca.dir, ec);
  }
};

}  // namespace

const TestCa& test_ca() {
  // A function-local static, so it is built once even if tests call this from several threads.
  static const Holder holder;
  return holder.ca;
}

}  // namespace quillmor::test
