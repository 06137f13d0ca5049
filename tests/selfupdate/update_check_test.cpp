/*
 * Tests the launcher's update check. This covers version parsing and comparison, the signed
 * five-line release message, the rule for trusted download addresses, and reading the meta reply
 * in its object and array forms. It then covers evaluate_meta's decision between an offer, nothing
 * and a bad_release error, and a whole check against a fake server. The own version compared
 * against is 2.2.1, as the "current" member of the answers shows. Signatures are made with a test
 * key through sign_with_test_key. run_update_check stores an offer in the application's update
 * slot and empties the slot on every other outcome, writing one line to standard error only for
 * failures.
 */
#include "selfupdate/update_check.h"

#include "api/http_client.h"
#include "app/app_state.h"
#include "build_config.h"
#include "support/fake_server.h"
#include "support/test_signer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmor {
namespace {

using test::DevHostsEnvironment;
using test::FakeServer;
using test::Reply;

// Sixty-four lowercase hex digits; UpperCaseDigest expects offers to report this lowercase form.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A subdomain of the site host, which the domain rule accepts.
const std::string kUrl = std::string("https://dl.") + QUILLMOR_SITE_HOST + "/launcher";

// --- versions -----------------------------------------------------------------------------------

struct VersionCase {
  std::string text;
  std::optional<Version> expected;
};

// From one to four parts of ASCII decimal digits, with missing parts read as zero. Leading zeros
// are allowed. Nine digits fit in a part but ten do not. Signs, spaces, empty parts and non-ASCII
// digits are refused.
TEST(ParseVersion, ReadsOneToFourDecimalParts) {
  const std::vector<VersionCase> cases = {
      {"2.2.1", Version{2, 2, 1, 0}},
      {"2", Version{2, 0, 0, 0}},
      {"02.2.1.0", Version{2, 2, 1, 0}},
      {"999999999.0.0.1", Version{999999999, 0, 0, 1}},
      {"1.2.3.4.5", std::nullopt},
      {"2.2.", std::nullopt},
      {".2", std::nullopt},
      {"", std::nullopt},
      {"2.2a", std::nullopt},
      {"+2.2", std::nullopt},
      {"-2.2", std::nullopt},
      {"2.2-1", std::nullopt},
      {"2. 2", std::nullopt},
      {"2.2 ", std::nullopt},
      {"1234567890", std::nullopt},
      {"٣.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ReleaseMessage, JoinsTheFiveLinesWithoutAFinalBreak) {
  // The five fields are joined by single line breaks, and the first one is the 19-character
  // context line.
  EXPECT_EQ(release_message("2.3", "https://x/y", "ABCD", 42), "quillmor-release-v1\n2.3\nhttps://x/y\nABCD\n42");
  EXPECT_EQ(kReleaseContext.size(), 19u);
}

// --- the address rule -----------------------------------------------------------------------------

TEST(TrustedUpdateUrl, FollowsTheDomainRule) {
  // Only https is accepted, with no user info at all, even when it is empty. The host must equal
  // the domain or end in "." plus the domain, compared without case; any port is allowed. A
  // trailing dot, IP literals in any form, and a backslash before "@" are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://quillmor.test/launcher", true},
      {"https://dl.quillmor.test/launcher", true},
      {"https://a.b.quillmor.test/x?y#z", true},
      {"HTTPS://DL.Quillmor.TEST/launcher", true},
      {"https://quillmor.test:8443/launcher", true},
      {"http://quillmor.test/launcher", false},
      {"ftp://quillmor.test/launcher", false},
      {"https://user@quillmor.test/launcher", false},
      {"https://@quillmor.test/launcher", false},
      {"https://:@quillmor.test/launcher", false},
      {"https://:secret@quillmor.test/launcher", false},
      {"https://evilquillmor.test/launcher", false},
      {"https://quillmor.test.evil.example/launcher", false},
      {"https://dl.quillmor.test./launcher", false},
      {"https://127.0.0.1/launcher", false},
      {"https://0x7f.1/launcher", false},
      {"https://[::1]/launcher", false},
      {"https://quillmor.test\\@evil.example/", false},
  };
  for (const auto& [text, trusted] : cases) {
    const auto url = parse_url(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(is_trusted_update_url(*url, "quillmor.test"), trusted) << text;
  }
  EXPECT_FALSE(parse_url("not a url").has_value());
  // The 24-byte string keeps an embedded null byte after the path, which makes the text
  // unparseable.
  EXPECT_FALSE(parse_url(std::string("https://quillmor.test/\0x", 24)).has_value());
}

TEST(TrustedUpdateUrl, KeepAndRequireDropRejectedAddresses) {
  EXPECT_EQ(update_site_domain(), QUILLMOR_SITE_HOST);
  // keep_trusted_release_url turns an untrusted or absent address into nothing, and
  // require_release_url turns nothing into the bad release URL error.
  EXPECT_TRUE(keep_trusted_release_url(parse_url(kUrl)).has_value());
  EXPECT_FALSE(keep_trusted_release_url(parse_url("https://example.org/")).has_value());
  EXPECT_FALSE(keep_trusted_release_url(std::nullopt).has_value());
  EXPECT_EQ(require_release_url(std::nullopt).error(), bad_release_url_error());
  EXPECT_EQ(require_release_url(parse_url(kUrl))->text, kUrl);
}

// --- the reply --------------------------------------------------------------------------------------

std::string release_json(const std::string& version, const std::string& url, const std::string& sha256,
                         const std::string& size_json, const std::string& signature) {
  // size_json is inserted unquoted, so tests can put numbers, quoted strings, null or out-of-range
  // values in the size member.
  return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":")" + sha256 + R"(","size":)" +
         size_json + R"(,"signature":")" + signature + R"("})";
}

std::string signed_release(const std::string& version, const std::string& url = kUrl,
                           const std::string& sha256 = kDigest, std::uint64_t size = 1000) {
  // The signature covers the release message built from the same four values that go into the
  // JSON.
  const std::string signature = sign_with_test_key(release_message(version, url, sha256, size));
  return release_json(version, url, sha256, std::to_string(size), signature);
}

TEST(MetaResponseReading, AcceptsBothFormsAndRefusesBadMembers) {
  // Unknown members and null members are accepted. The array form [release, minVersion] needs both
  // elements, and a duplicated member makes the reply invalid.
  EXPECT_TRUE(read_json_text<MetaResponse>("{}").ok());
  EXPECT_TRUE(read_json_text<MetaResponse>(R"({"release":null,"minVersion":null,"other":1})").ok());
  EXPECT_TRUE(read_json_text<MetaResponse>("[null, \"2.0\"]").ok());
  EXPECT_FALSE(read_json_text<MetaResponse>("[null]").ok());
  EXPECT_FALSE(read_json_text<MetaResponse>(R"({"minVersion":"1","minVersion":"2"})").ok());

  const auto array_form = read_json_text<MetaResponse>(R"({"release":["3.0","https://x","ab",5,"s"]})");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(array_form->release->size, 5u);
  EXPECT_EQ(array_form->release->signature, "s");

  // size must be a non-negative integer that fits in 64 bits; 18446744073709551616 is one past the
  // largest such value.
  for (const std::string size : {"-1", "1.5", "\"5\"", "18446744073709551616", "null"}) {
    const auto meta = read_json_text<MetaResponse>(R"({"release":)" + release_json("3.0", kUrl, kDigest, size, "s") + "}");
    EXPECT_FALSE(meta.ok()) << size;
  }
  // Both forms of release need all five members, including the signature.
  EXPECT_FALSE(read_json_text<MetaResponse>(R"({"release":{"version":"3.0","url":"u","sha256":"d","size":1}})").ok());
  EXPECT_FALSE(read_json_text<MetaResponse>(R"({"release":["3.0","u","d",1]})").ok());
}

// On a parse failure it reports the text and returns an empty MetaResponse, so the table loop
// keeps going.
MetaResponse meta_of(const std::string& release_text, const std::string& min_version_json = "null") {
  auto meta = read_json_text<MetaResponse>(R"({"release":)" + release_text + R"(,"minVersion":)" + min_version_json + "}");
  EXPECT_TRUE(meta.ok()) << release_text;
  return meta.ok() ? *meta : MetaResponse{};
}

struct OutcomeCase {
  const char* name;
  std::string release;                 // JSON of "release"
  std::string min_version = "null";    // JSON of "minVersion"
  // Expected: an offer (with `required`), nothing, or this error code and message.
  enum Kind { Offer, Nothing, Failure } kind;
  bool required = false;
  std::string message{};
};

const char* kBadData = "Испорченные данные обновления лаунчера.";
const char* kBadUrl = "Недопустимый адрес обновления лаунчера.";
const char* kBadSignature = "Подпись обновления лаунчера не совпала - обновление пропущено.";

// Malformed or not-newer versions give Nothing rather than an error. A release is required only
// when the minimum is above 2.2.1, and an unparseable minimum is ignored. Sizes from 1 to
// 209715200 are accepted. An uppercase digest is accepted only when the signature covers that
// uppercase text; the offer then reports it in lowercase.
std::vector<OutcomeCase> outcome_cases() {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // The signature covers the lowercase digest while the JSON carries the uppercase one, so the
  // signature check fails.
  std::string other_case_signed = release_json(
      "3.0", kUrl, upper, "1000", sign_with_test_key(release_message("3.0", kUrl, kDigest, 1000)));
  return {
      {"NoRelease", "null", "null", OutcomeCase::Nothing},
      {"NoReleaseButHigherMinimum", "null", "\"9.0\"", OutcomeCase::Nothing},
      {"SameVersion", signed_release("2.2.1"), "null", OutcomeCase::Nothing},
      {"SameVersionWithZero", signed_release("2.2.1.0"), "null", OutcomeCase::Nothing},
      {"SameVersionLeadingZero", signed_release("02.2.1"), "null", OutcomeCase::Nothing},
      {"ShorterIsOlder", signed_release("2.2"), "\"9.0\"", OutcomeCase::Nothing},
      {"FiveParts", signed_release("2.2.1.1.1"), "null", OutcomeCase::Nothing},
      {"EmptyPart", signed_release("2.3."), "null", OutcomeCase::Nothing},
      {"Letter", signed_release("2.3a"), "null", OutcomeCase::Nothing},
      {"Sign", signed_release("+2.3"), "null", OutcomeCase::Nothing},
      {"TenDigits", signed_release("2.3.1234567890"), "null", OutcomeCase::Nothing},
      {"EmptyVersion", signed_release(""), "null", OutcomeCase::Nothing},
      {"Newer", signed_release("2.2.10"), "null", OutcomeCase::Offer},
      {"NewerMinor", signed_release("2.3"), "\"2.2.1\"", OutcomeCase::Offer},
      {"Required", signed_release("2.3"), "\"2.2.2\"", OutcomeCase::Offer, true},
      {"MinimumUnparseable", signed_release("2.3"), "\"x\"", OutcomeCase::Offer},
      {"MaximumSize", signed_release("2.3", kUrl, kDigest, 209'715'200), "null", OutcomeCase::Offer},
      {"UpperCaseDigest", signed_release("2.3", kUrl, upper), "null", OutcomeCase::Offer},
      {"SignatureOverOtherCase", other_case_signed, "null", OutcomeCase::Failure, false, kBadSignature},
      {"SignatureNotBase64", release_json("2.3", kUrl, kDigest, "1000", "!!"), "null", OutcomeCase::Failure, false,
       kBadSignature},
      {"SizeOverLimit", signed_release("2.3", kUrl, kDigest, 209'715'201), "null", OutcomeCase::Failure, false, kBadData},
      {"SizeZero", signed_release("2.3", kUrl, kDigest, 0), "null", OutcomeCase::Failure, false, kBadData},
      {"ShortDigest", signed_release("2.3", kUrl, kDigest.substr(1)), "null", OutcomeCase::Failure, false, kBadData},
      {"DigestNotHex", signed_release("2.3", kUrl, "g" + kDigest.substr(1)), "null", OutcomeCase::Failure, false,
       kBadData},
      {"Http", signed_release("2.3", "http://quillmor.test/l"), "null", OutcomeCase::Failure, false, kBadUrl},
      {"UserName", signed_release("2.3", "https://u@quillmor.test/l"), "null", OutcomeCase::Failure, false, kBadUrl},
      {"EmptyPassword", signed_release("2.3", "https://:@quillmor.test/l"), "null", OutcomeCase::Failure, false,
       kBadUrl},
      {"LookAlike", signed_release("2.3", "https://evil" + std::string(QUILLMOR_SITE_HOST) + "/l"), "null",
       OutcomeCase::Failure, false, kBadUrl},
      {"IpAddress", signed_release("2.3", "https://127.0.0.1/l"), "null", OutcomeCase::Failure, false, kBadUrl},
      {"NotAUrl", signed_release("2.3", "launcher"), "null", OutcomeCase::Failure, false, kBadUrl},
      {"OtherPort", signed_release("2.3", "https://" + std::string(QUILLMOR_SITE_HOST) + ":8443/l"), "null",
       OutcomeCase::Offer},
  };
}

// Each row is checked against its expected kind; offers must also report the lowercase digest.
TEST(EvaluateMeta, DecidesEveryOutcome) {
  for (const auto& c : outcome_cases()) {
    SCOPED_TRACE(c.name);
    const auto outcome = evaluate_meta(meta_of(c.release, c.min_version));
    switch (c.kind) {
      case OutcomeCase::Nothing:
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        EXPECT_FALSE(outcome->has_value());
        break;
      case OutcomeCase::Offer:
        ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        ASSERT_TRUE(outcome->has_value());
        EXPECT_EQ((*outcome)->required, c.required);
        EXPECT_EQ((*outcome)->release.sha256, kDigest);
        break;
      case OutcomeCase::Failure:
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, "bad_release");
        EXPECT_EQ(outcome.error().message, c.message);
        break;
    }
  }
}

TEST(EvaluateMeta, KeepsTheVersionAsReceivedAndNeedsAParseableOwnVersion) {
  // The version text is kept as sent, leading zero included, while comparison uses its parsed
  // value.
  const auto outcome = evaluate_meta(meta_of(signed_release("02.3")));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  EXPECT_EQ((*outcome)->release.version, "02.3");
  EXPECT_EQ((*outcome)->release.url, kUrl);
  EXPECT_EQ((*outcome)->release.size, 1000u);
  EXPECT_EQ(update_offer_json(**outcome).dump(), R"({"version":"02.3","current":"2.2.1","size":1000,"required":false})");

  // The second argument replaces the own version; when that cannot be parsed, the check gives an
  // internal error instead of deciding.
  const auto bad_own = evaluate_meta(meta_of(signed_release("3.0")), "2.2.x");
  ASSERT_FALSE(bad_own.ok());
  EXPECT_EQ(bad_own.error(), internal_error("bad own version"));
}

// --- the whole check against the server --------------------------------------------------------------

class UpdateCheck : public ::testing::Test {
 protected:
  // env_ points the site hosts at server_, which is declared first and therefore already
  // constructed.
  UpdateCheck() : env_(server_) {
    auto client = make_http_client();
    EXPECT_TRUE(client.ok());
    state_.api = std::make_shared<ApiClient>(client.ok() ? *client : nullptr, std::string("https://") + QUILLMOR_SITE_HOST);
  }

  // Runs the check; answers its result and what it wrote to standard error.
  std::pair<Json, std::string> check() {
    // Captures standard error around run_update_check, so each test can check which lines were
    // written.
    testing::internal::CaptureStderr();
    Json answer = run_update_check(state_);
    return {answer, testing::internal::GetCapturedStderr()};
  }

  // Fills the slot with a required release before a check, so the tests can see whether the check
  // empties it.
  void remember_required_release() {
    std::lock_guard lock(state_.updateMutex);
    state_.update = UpdateSlot{CheckedRelease{"9.0", kUrl, kDigest, 5}, true};
  }

  bool slot_empty() {
    std::lock_guard lock(state_.updateMutex);
    return !state_.update.has_value();
  }

  FakeServer server_;
  DevHostsEnvironment env_;
  AppState state_;
};

TEST_F(UpdateCheck, RemembersAnOfferAndAnswersIt) {
  server_.on("GET", "/api/launcher/meta",
             Reply::json(200, R"({"release":)" + signed_release("2.3") + R"(,"minVersion":"2.2.2"})"));
  const auto [answer, errors] = check();
  // The answer is marked required because the minimum 2.2.2 is above the own version 2.2.1.
  EXPECT_EQ(answer.dump(), R"({"version":"2.3","current":"2.2.1","size":1000,"required":true})");
  EXPECT_EQ(errors, "");
  std::lock_guard lock(state_.updateMutex);
  ASSERT_TRUE(state_.update.has_value());
  EXPECT_TRUE(state_.update->required);
  EXPECT_EQ(state_.update->release.url, kUrl);
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests()[0].has_header("authorization"));
}

// Releases that are missing or not newer are silent. Signature failures, unreadable replies,
// server refusals and dropped connections each write exactly one line; a negative size fails while
// reading the reply and is reported with the connection message.
TEST_F(UpdateCheck, EveryOtherOutcomeEmptiesTheSlotAndAnswersNull) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error_line;  // "" when nothing is written
  };
  const std::vector<Case> cases = {
      {"NoRelease", Reply::json(200, R"({"minVersion":"9.0"})"), ""},
      {"NotNewer", Reply::json(200, R"({"release":)" + signed_release("2.2.1") + "}"), ""},
      {"BadVersion", Reply::json(200, R"({"release":)" + signed_release("2.2.1.1.1") + "}"), ""},
      {"BadSignature",
       Reply::json(200, R"({"release":)" + release_json("3.0", kUrl, kDigest, "1000", sign_with_test_key("x")) + "}"),
       std::string("update check failed: ") + kBadSignature + "\n"},
      {"NotJson", Reply::json(200, "<html>"), "update check failed: Нет связи с сервером. Проверьте интернет. ("},
      {"NegativeSize", Reply::json(200, R"({"release":)" + release_json("3.0", kUrl, kDigest, "-1", "s") + "}"),
       "update check failed: Нет связи с сервером. Проверьте интернет. ("},
      {"ServerRefusal", Reply::json(500, R"({"oops":1})"), "update check failed: "},
      {"Dropped", Reply::dropped(), "update check failed: Нет связи с сервером. Проверьте интернет. ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_routes();
    server_.on("GET", "/api/launcher/meta", c.reply);
    remember_required_release();
    const auto [answer, errors] = check();
    EXPECT_TRUE(answer.is_null());
    EXPECT_TRUE(slot_empty());
    if (c.error_line.empty()) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_TRUE(errors.starts_with(c.error_line)) << "[" << errors << "] " << answer.dump();
      // Exactly one line break means exactly one line was written.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
  }
}

}  // namespace
}  // namespace quillmor
