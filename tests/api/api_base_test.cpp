/*
 * Tests how select_api_base and probe_api_endpoint choose between the direct API host and the site
 * host. Each test sets probe replies in an ApiWorld whose server is handed to DevHostsEnvironment.
 * It then checks the chosen base, chosen(), and which hosts received "/api/launcher/probe", in
 * order. The suite is skipped unless the build enables dev overrides.
 */
#include "api/api_base.h"

#include "api/http_client.h"
#include "build_config.h"
#include "support/api_world.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmor {
namespace {

using namespace std::chrono_literals;
using test::ApiWorld;
using test::DevHostsEnvironment;
using test::Reply;

const std::string kApiBase = std::string("https://") + QUILLMOR_API_HOST;
const std::string kSiteBase = std::string("https://") + QUILLMOR_SITE_HOST;

class ApiBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QUILLMOR_DEV_OVERRIDES) GTEST_SKIP() << "needs a build with QUILLMOR_DEV_OVERRIDES";
    auto client = make_http_client();
    ASSERT_TRUE(client.ok());
    // The client starts on the site base, so falling back to the site leaves base() unchanged.
    api_ = std::make_shared<ApiClient>(client.value(), kSiteBase);
  }

  // Hosts the probes went to, in order.
  std::vector<std::string> probed_hosts() const {
    std::vector<std::string> hosts;
    for (const auto& request : world_.requests_to("/api/launcher/probe")) hosts.push_back(request.header("host"));
    return hosts;
  }

  ApiWorld world_;
  // Declared after world_, so it is built only once the world's server exists.
  DevHostsEnvironment env_{world_.server()};
  std::shared_ptr<ApiClient> api_;
};

// With the default reply the direct host passes, so the site is never probed and the choice is
// recorded.
TEST_F(ApiBaseTest, DirectHostThatPassesIsChosenWithoutProbingTheSite) {
  select_api_base(*api_);
  EXPECT_EQ(api_->base(), kApiBase);
  EXPECT_TRUE(api_->chosen());
  EXPECT_EQ(probed_hosts(), std::vector<std::string>{QUILLMOR_API_HOST});
}

struct FailingProbe {
  const char* name;
  Reply reply;
};

class ApiBaseFailingDirectHost : public ApiBaseTest, public ::testing::WithParamInterface<FailingProbe> {};

TEST_P(ApiBaseFailingDirectHost, FallsBackToTheSite) {
  world_.set_probe(QUILLMOR_API_HOST, GetParam().reply);
  select_api_base(*api_);
  EXPECT_EQ(api_->base(), kSiteBase);
  EXPECT_EQ(probed_hosts(), (std::vector<std::string>{QUILLMOR_API_HOST, QUILLMOR_SITE_HOST}));
}

// Each reply fails the direct probe. The cases are a body one byte short of kProbeSize, a body one
// byte over it with or without a length, no body at all, an error status even with a full-size
// body, a redirect to a page, a dropped connection, and a body cut after 1000 bytes. The lambda
// turns each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Replies, ApiBaseFailingDirectHost,
    ::testing::Values(
        FailingProbe{"OneByteShort", Reply::bytes(std::string(ApiWorld::kProbeSize - 1, 'q'))},
        FailingProbe{"OneByteLong", Reply::bytes(std::string(ApiWorld::kProbeSize + 1, 'q'))},
        FailingProbe{"OneByteLongWithoutLength",
                     Reply::bytes(std::string(ApiWorld::kProbeSize + 1, 'q')).without_length()},
        FailingProbe{"NoContent", Reply::text(204, "")},
        FailingProbe{"NotModified", Reply::text(304, "")},
        FailingProbe{"ServerErrorWithFullBody",
                     Reply::text(500, std::string(ApiWorld::kProbeSize, 'q'), "application/octet-stream")},
        FailingProbe{"RedirectToAPage", Reply::redirect(301, "/index.html")},
        FailingProbe{"ConnectionDropped", Reply::dropped()},
        FailingProbe{"BodyCutShort", Reply::bytes(std::string(ApiWorld::kProbeSize, 'q')).dropped_after(1000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiBaseTest, DecodedSizeCountsForCompressedAndChunkedReplies) {
  world_.set_probe(QUILLMOR_API_HOST, ApiWorld::probe_pass().gzipped());
  select_api_base(*api_);
  EXPECT_EQ(api_->base(), kApiBase);

  // A second client is built on the same HTTP client, because api_ has already chosen and would
  // not probe again. The chunked reply without a length must also count as full size.
  auto second = std::make_shared<ApiClient>(api_->shared_client(), kSiteBase);
  world_.set_probe(QUILLMOR_API_HOST, ApiWorld::probe_pass().without_length());
  select_api_base(*second);
  EXPECT_EQ(second->base(), kApiBase);
}

// The probe is followed to another host and passes there, yet the base stays the direct API host,
// and both hosts are logged.
TEST_F(ApiBaseTest, RedirectIsJudgedByWhereItEnds) {
  world_.set_probe(QUILLMOR_API_HOST, Reply::redirect(302, std::string("https://") + test::kOtherTestHost +
                                                               "/api/launcher/probe"));
  select_api_base(*api_);
  EXPECT_EQ(api_->base(), kApiBase);
  EXPECT_EQ(probed_hosts(), (std::vector<std::string>{QUILLMOR_API_HOST, test::kOtherTestHost}));
}

TEST_F(ApiBaseTest, SilentHostFailsAtTheLimit) {
  world_.set_probe(QUILLMOR_API_HOST, ApiWorld::probe_pass().stalled(10, 30s));
  // The stalled probe outlasts the 500 ms limit, counts as failed, and the site is probed second.
  select_api_base(*api_, 500ms);
  EXPECT_EQ(api_->base(), kSiteBase);
  EXPECT_EQ(probed_hosts().size(), 2u);
}

TEST_F(ApiBaseTest, BothFailingKeepsTheSiteAndNeverProbesAgain) {
  api_->set_base("https://unchanged.example");
  world_.fail_probe(QUILLMOR_API_HOST);
  world_.fail_probe(QUILLMOR_SITE_HOST);
  select_api_base(*api_);
  // With both probes failing, the preset base is kept and chosen() is set, so the later calls send
  // nothing: two probes in all.
  EXPECT_EQ(api_->base(), "https://unchanged.example");
  EXPECT_TRUE(api_->chosen());
  world_.set_probe(QUILLMOR_API_HOST, ApiWorld::probe_pass());
  select_api_base(*api_);
  probe_api_endpoint(api_);
  EXPECT_EQ(api_->base(), "https://unchanged.example");
  EXPECT_EQ(probed_hosts().size(), 2u);
}

TEST_F(ApiBaseTest, ConcurrentCallersWaitForTheOneProbe) {
  // The gate holds the first probe at the server until open(), so the second caller starts while
  // that probe is in flight.
  auto gate = world_.gate("/api/launcher/probe");
  std::thread first([&] { probe_api_endpoint(api_); });
  gate->wait_arrived();
  std::thread second([&] { select_api_base(*api_); });
  // The waiting caller cannot finish while the probe is held: it would see chosen() true.
  EXPECT_FALSE([&] {
    std::unique_lock lock(api_->choice_mutex(), std::try_to_lock);
    return lock.owns_lock();
  }());
  gate->open();
  first.join();
  second.join();
  EXPECT_EQ(api_->base(), kApiBase);
  // Both callers are served by a single probe.
  EXPECT_EQ(probed_hosts().size(), 1u);
}

}  // namespace
}  // namespace quillmor
