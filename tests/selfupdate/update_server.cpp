// A release server on loopback for the display test and the benchmark:
//   update_server <release file> <version> <env file>
// offers <release file> as a signed release once at "/api/launcher/meta" (later checks find no
// release) and serves it at "/dl/launcher". The env file receives shell assignments that point
// the launcher at it (QUILLMOR_DEV_CA_FILE, QUILLMOR_DEV_CONNECT_TO, NO_PROXY) and, for curl,
// UPDATE_PORT. Runs until its standard input closes.
#include "build_config.h"
#include "selfupdate/update_check.h"
#include "support/fake_server.h"
#include "support/game_world.h"
#include "support/test_ca.h"
#include "support/test_signer.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  using namespace quillmor;
  if (argc != 4) {
    std::cerr << "usage: update_server <release file> <version> <env file>\n";
    return 2;
  }
  const std::string body = test::read_text(argv[1]);
  if (body.empty()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string digest = test::sha256_hex(body);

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
