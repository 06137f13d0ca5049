// A throw-away certificate authority and a server certificate for the fake HTTPS server, made
// with fresh EC P-256 keys the first time a test asks for them.
#pragma once

#include <filesystem>

namespace quillmor::test {

struct TestCa {
  std::filesystem::path dir;          // temporary folder holding the files below
  std::filesystem::path ca_cert;      // ca.pem: the CA certificate (what clients trust)
  std::filesystem::path server_cert;  // server.pem: the leaf, signed by the CA
  std::filesystem::path server_key;   // server-key.pem: the leaf's private key
};

// A second domain the leaf also covers, for redirects that leave the API hosts.
inline constexpr char kOtherTestHost[] = "mirror.quillmor.test";

// Made once per process (thread-safe) and removed when the process ends. The leaf is valid
// for DNS:quillmor.test, DNS:api.quillmor.test, the build's two API hosts, kOtherTestHost,
// DNS:localhost and IP:127.0.0.1. Aborts the test program when OpenSSL fails: no test can run without it.
const TestCa& test_ca();

}  // namespace quillmor::test
