// A release server on loopback for the display test and the benchmark:
//   update_server <release file> <version> <env file>
// offers <release file> as a signed release once at "/api/launcher/meta" (later checks find no
// release) and serves it at "/dl/launcher". The env file receives shell assignments that point
// the launcher at it (QUILLMOR_DEV_CA_FILE, QUILLMOR_DEV_CONNECT_TO, NO_PROXY) and, for curl,
// UPDATE_PORT. Runs until its standard input closes.
#include "build_config.h"
#include "selfupdate/update_check.h"
#include "support/fake_server.h"
#include "support/test_ca.h"
#include "support/test_signer.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  using namespace quillmor;
  if (argc != 4) {
    std::cerr << "usage: update_server <release file> <version> <env file>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string body = content.str();
  if (!in || body.empty()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), sum, &length, EVP_sha256(), nullptr);
  std::string digest;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", sum[i]);
    digest += pair;
  }

  const std::string version = argv[2];
  const std::string url = std::string("https://") + QUILLMOR_SITE_HOST + "/dl/launcher";
  const std::string signature = sign_with_test_key(release_message(version, url, digest, body.size()));
  Json release = Json::object();
  release["version"] = version;
  release["url"] = url;
  release["sha256"] = digest;
  release["size"] = body.size();
  release["signature"] = signature;
  Json offer = Json::object();
  offer["release"] = release;

  test::FakeServer server;
  server.on("GET", "/api/launcher/meta",
            std::vector<test::Reply>{test::Reply::json(200, offer.dump()), test::Reply::json(200, R"({"release":null})")});
  server.on("GET", "/dl/launcher", test::Reply::bytes(body));

  const std::string port = std::to_string(server.port());
  std::ofstream env(argv[3]);
  env << "export QUILLMOR_DEV_CA_FILE='" << test::test_ca().ca_cert.string() << "'\n"
      << "export QUILLMOR_DEV_CONNECT_TO='" << QUILLMOR_SITE_HOST << ":443:127.0.0.1:" << port << ","
      << QUILLMOR_API_HOST << ":443:127.0.0.1:" << port << "'\n"
      << "export NO_PROXY='*'\n"
      << "UPDATE_PORT=" << port << "\n"
      << "UPDATE_SHA256=" << digest << "\n";
  env.close();

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
