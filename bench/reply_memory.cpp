// What reading a hostile reply costs: for each route whose reply carries no signature, bodies as
// long as the route's cap that hold as many small values as fit, deep nesting or one long
// string, served by the test server on loopback. Each case runs in a forked child that resets
// its peak resident memory first; the figure is how far that peak rose. Side by side: the same
// body parsed into a plain nlohmann::json document (what a program without a bound does), and
// the body's own size.
//
//   build/dev/bench/bench_reply_memory
#include "support/fake_server.h"
#include "support/hostile_replies.h"
#include "support/peak_memory.h"
#include "support/temp_env.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmor;

namespace {

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::string figure(const std::optional<test::PeakGrowth>& growth, std::size_t body) {
  if (!growth) return "n/a";
  char text[64];
  // A ratio to a body of a few bytes says nothing.
  const std::string ratio = body < 1024 ? "" : std::to_string(double(growth->bytes) / double(body)).substr(0, 4) + "x";
  std::snprintf(text, sizeof text, "%7.1f MB %6s%s", mb(growth->bytes), ratio.c_str(),
                growth->completed ? "" : " (threw)");
  return text;
}

}  // namespace

int main() {
  test::TempEnv temp;
  test::FakeServer server;
  test::DevHostsEnvironment hosts(server);

  // The smallest reply of the route, for what the request costs whatever the body holds.
  const test::HostileValue small{"(null)", [](std::size_t) { return std::string("null"); }, false, false};
  std::vector<test::HostileValue> values{small};
  values.insert(values.end(), test::hostile_values().begin(), test::hostile_values().end());

  const auto measure = [&server](const test::HostileRoute& route, const char* label, const std::string& body) {
    route.arrange(server);
    server.on(route.method, route.path, test::Reply::json(200, body));
    std::shared_ptr<AppState> state;
    std::string why;
    const auto launcher = test::peak_growth_in_child([&state] { state = test::hostile_route_state(); },
                                                     [&state, &route] { (void)route.run(*state); }, &why);
    const auto plain = test::peak_growth_in_child([] {}, [&body] {
      const std::string received = body;  // as the reply's buffer holds it
      const auto document = nlohmann::json::parse(received, nullptr, false);
      (void)document.is_discarded();
    });
    if (!launcher) std::fprintf(stderr, "%s\n", why.c_str());
    std::printf("%-19s %-15s %6.2f MB   %-20s   %-20s\n", route.name, label, mb(body.size()),
                figure(launcher, body.size()).c_str(), figure(plain, body.size()).c_str());
    std::fflush(stdout);
    server.clear_routes();
  };

  std::printf("%-19s %-15s %9s   %-20s   %-20s\n", "route", "value", "body", "launcher peak", "plain DOM peak");
  for (const auto& route : test::hostile_routes()) {
    for (const auto& value : values) measure(route, value.name, test::hostile_body(route, value));
    // What a real reply costs, for comparison: a list far larger than any real one.
    if (route.path == std::string_view("/api/launcher/profiles")) {
      measure(route, "generous list", test::generous_profile_list());
    }
  }
  return 0;
}
