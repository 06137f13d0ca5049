// Replies without a signature, within their size caps but built to cost the reader as much as
// they can. Each is refused as a malformed reply (or, where any JSON value will do, read without
// keeping it), and reading it costs a bounded multiple of its size.
#include "api/api_request.h"
#include "selfupdate/update_check.h"
#include "session/session_world.h"
#include "support/hostile_replies.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>

namespace quillmor {
namespace {

using test::HostileRoute;
using test::HostileValue;
using test::Reply;

class HostileReplyTest : public test::SessionWorldTest,
                         public ::testing::WithParamInterface<std::tuple<HostileRoute, HostileValue>> {
 public:
  // Serves the hostile body on its route (and the route's other replies).
  void serve() {
    const auto& [route, value] = GetParam();
    const std::string body = test::hostile_body(route, value);
    ASSERT_LE(body.size(), route.cap);
    route.arrange(world_.server());
    world_.server().on(route.method, route.path, Reply::json(200, body));
  }
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<HostileRoute, HostileValue>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// --- the answer -------------------------------------------------------------------------------

using HostileAnswerTest = HostileReplyTest;

// Many values where they are kept, or nesting deeper than any record, is a malformed reply; a
// long string is no fault.
TEST_P(HostileAnswerTest, IsThatOfAMalformedReply) {
  const auto& [route, value] = GetParam();
  ASSERT_NO_FATAL_FAILURE(serve());
  const auto error = route.run(*state_);
  if (value.too_deep || (value.many_values && route.keeps_values)) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "network") << error->message;
    EXPECT_TRUE(error->message.starts_with("Нет связи с сервером. Проверьте интернет. (")) << error->message;
    EXPECT_LE(error->message.size(), 400u) << error->message.substr(0, 400);
  } else {
    EXPECT_FALSE(error.has_value()) << error->code << ": " << error->message;
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(test::hostile_routes()),
                                            ::testing::ValuesIn(test::hostile_values())),
                         case_name);

// A refusal's body is read for its error code only: one of many values has no usable code.
class HostileRefusalTest : public test::SessionWorldTest {};

TEST_F(HostileRefusalTest, OfManyValuesIsAnHttpError) {
  const std::string body = R"({"error":"banned","extra":)" + test::repeated_json("[]", kMaxErrorBody - 64) + "}";
  world_.server().on("GET", "/api/launcher/meta", Reply::json(403, body));
  const auto reply = fetch_update(*state_->api);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), http_error(403));
}

// --- what reading costs -----------------------------------------------------------------------

using HostileMemoryTest = HostileReplyTest;

// Reading a reply of the cap's size raises the peak resident memory by at most a few times the
// cap (the body, and a copy or two of a long string), whatever the body holds; the fixed part is
// the connection's.
constexpr std::size_t kBoundTimesCap = 6;
constexpr std::size_t kBoundFixed = 8u << 20;

TEST_P(HostileMemoryTest, StaysWithinAFewTimesTheCap) {
  if (test::memory_is_instrumented()) GTEST_SKIP() << "resident memory is the sanitizer's in this build";
  const auto& [route, value] = GetParam();
  ASSERT_NO_FATAL_FAILURE(serve());
  std::shared_ptr<AppState> state;
  std::string why;
  const auto growth = test::peak_growth_in_child([&state] { state = test::hostile_route_state(); },
                                                 [&state, &run = route.run] { (void)run(*state); }, &why);
  if (!growth) GTEST_SKIP() << why;
  EXPECT_TRUE(growth->completed) << "the reader threw";
  EXPECT_LE(growth->bytes, kBoundTimesCap * route.cap + kBoundFixed)
      << "peak growth " << growth->bytes / 1e6 << " MB for a body of " << route.cap / 1e6 << " MB";
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileMemoryTest,
                         ::testing::Combine(::testing::ValuesIn(test::hostile_routes()),
                                            ::testing::ValuesIn(test::hostile_values())),
                         case_name);

}  // namespace
}  // namespace quillmor
