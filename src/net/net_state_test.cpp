/*
 * Drives device requests through a network state against a scripted fake cloud and compares what
 * the caller gets with what the server logged. A test usually stores a key first, then calls
 * get(), which may trigger a token refresh before the request itself goes out. Three views are
 * checked together: the returned answer, the fake's request log, and the fixture's outcomes and
 * revoked lists, filled by hooks. Token age depends on the hand-set clock, so limits are hit to
 * the millisecond. A scripted reply is used up after its set number of times, and then the fake
 * answers by its own rules.
 */
#include "net/net_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/json_io.h"
#include "net/net_test_support.h"

namespace till::net {
namespace {

using fake_cloud::PairMode;
using fake_cloud::Scripted;
using testing::NetFixture;

// A missing header reads as an empty string, so the result can be compared directly with "Bearer "
// plus a key.
std::string bearer_of(const fake_cloud::LoggedRequest& r) {
  return r.header("authorization").value_or("");
}

// Keeps log order, so an index in the result tells which attempt it was. The match is on the path
// without its query: a request for /core/things?x=1 is found under /core/things.
std::vector<fake_cloud::LoggedRequest> calls(const fake_cloud::FakeCloud& cloud,
                                             const std::string& path) {
  std::vector<fake_cloud::LoggedRequest> out;
  for (auto& r : cloud.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Without a stored key the request ends before any connection, and the outcome hook stays silent
// because nothing was learned about the server.
TEST_F(NetFixture, NotPairedFailsWithoutTraffic) {
  auto answer = get("/device/me");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (AppError{"not_paired", "Касса не привязана"}));
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(NetFixture, CachedTokenIsReusedUntilExactlyTheMargin) {
  store_key();
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.refresh_count(), 1u);
  // The fake answers accessExpiresInSec 1500: the token ends 1 500 000 ms after the refresh.
  clock.advance(1'500'000 - 300'001);
  // 1 199 999 ms have passed, so 300 001 ms are left, one more than the margin, and the cached
  // token is still used.
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.refresh_count(), 1u);
  clock.advance(1);  // exactly 300 000 ms left
  // At the margin itself a refresh is already due: reuse needs strictly more than 300 000 ms of
  // remaining life.
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.refresh_count(), 2u);
  // The rotated refresh token was stored before it was used.
  auto record = parse_json(*stored_record());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ((*record)["server"], cloud.base_url());
  auto refreshes = calls(cloud, "/device/token");
  ASSERT_EQ(refreshes.size(), 2u);
  auto second = parse_json(refreshes[1].body);
  // The token is read back from the same body, so this comparison pins the member names, their
  // order and the absence of extra members.
  EXPECT_EQ(refreshes[1].body, "{\"appVersion\":\"1.4.2\",\"grant\":\"refresh\",\"refreshToken\":" +
                                   quote_json((*second)["refreshToken"].get<std::string>()) + "}");
  // A rotating key proves itself in the body, so no bearer is sent with the refresh.
  EXPECT_FALSE(refreshes[1].header("authorization").has_value());
  // Three requests give three outcomes; the two refreshes in between add none of their own.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].first, "/device/me");
  EXPECT_EQ(outcomes[0].second.status, 200);
}

// Both threads hold the same token when the server refuses it. Whoever renews first must serve the
// other too, because a second renewal for the same refusal would spend another refresh token.
TEST_F(NetFixture, ConcurrentUnauthorizedAnswersCauseOneRefresh) {
  store_key();
  ASSERT_EQ(get("/device/me")->status, 200);
  // Only the server's side forgets the token; the till still believes its cached one is good and
  // sends it.
  cloud.expire_access_tokens();
  Scripted refused = fake_cloud::reply(401, R"({"code":"device_unauthorized"})");
  // The delay keeps both requests in flight with the old token, so neither can profit from the
  // other's renewal before being refused.
  refused.delay = std::chrono::milliseconds(150);
  // One refusal for each thread's first attempt; the retries then get the fake's normal answer.
  refused.times = 2;
  cloud.script("GET", "/device/me", refused);
  std::vector<std::thread> threads;
  std::vector<int> statuses(2);
  for (int i = 0; i < 2; ++i) {
    // Each thread writes its own element, so the vector needs no lock. The index is captured by
    // value because the loop goes on changing it.
    threads.emplace_back([&, i] { statuses[i] = get("/device/me")->status; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  EXPECT_EQ(cloud.refresh_count(), 2u);  // the first request's and one renewal
  auto me = calls(cloud, "/device/me");
  // One warm-up call, two refused attempts and two retries. The log order puts both refusals
  // before both retries, which the index checks below rely on.
  ASSERT_EQ(me.size(), 5u);
  EXPECT_EQ(bearer_of(me[1]), bearer_of(me[2]));
  EXPECT_EQ(bearer_of(me[3]), bearer_of(me[4]));
  EXPECT_NE(bearer_of(me[1]), bearer_of(me[3]));
  // Each caller's outcome is told once, with the retried status.
  int told = 0;
  for (auto& [path, outcome] : outcomes) told += outcome.status == 200;
  // The warm-up gives one and each thread one more. The threads are joined by now, so the list can
  // be read without the mutex.
  EXPECT_EQ(told, 3);
}

TEST_F(NetFixture, UnauthorizedRetryAndOtherCodesAreGivenBack) {
  store_key();
  // This 401 concerns the staff session, not the device key, so renewing the token could not help
  // and the answer goes straight back.
  cloud.script("GET", "/core/a", fake_cloud::reply(401, R"({"code":"staff_session_invalid"})"));
  auto other = get("/core/a");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->status, 401);
  EXPECT_EQ(other->body, R"({"code":"staff_session_invalid"})");
  EXPECT_EQ(cloud.count("GET", "/core/a"), 1u);

  Scripted unauthorized = fake_cloud::reply(401, R"({"code":"device_unauthorized"})");
  // Covers the original attempt and its retry, so the second refusal arrives with a freshly
  // renewed token.
  unauthorized.times = 2;
  cloud.script("GET", "/core/b", unauthorized);
  auto twice = get("/core/b");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->status, 401);
  EXPECT_EQ(cloud.count("GET", "/core/b"), 2u);  // one retry, no further renewal
  // The renewal itself succeeded, so the key still works and a repeated 401 on one route does not
  // unpair the till.
  EXPECT_TRUE(revoked.empty());
}

// When the server refuses the refresh, the caller gets an ordinary 401 answer made on the till,
// not an error. The refusal is remembered, so later requests end the same way without a
// connection.
TEST_F(NetFixture, RefusedRefreshRevokesOnceAndAnswersLocally) {
  store_key();
  cloud.revoke_devices("device_revoked");
  auto first = get("/device/me");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(first->body,
            "{\"code\":\"device_unauthorized\",\"message\":\"Касса отвязана: ключ кассы больше не "
            "действует\",\"reason\":\"device_revoked\",\"statusCode\":401}");
  EXPECT_EQ(first->headers.at("content-type"), "application/json");
  // The made-up answer counts its own body as bytes received, although no such body crossed the
  // network.
  EXPECT_EQ(first->bytes_in, first->body.size());
  // Taken after the first request so that it includes the refused refresh; the three later
  // requests must not add to it.
  std::size_t traffic = cloud.requests().size();
  for (int i = 0; i < 3; ++i) {
    auto later = get("/device/me");
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->status, 401);
  }
  EXPECT_EQ(cloud.requests().size(), traffic);
  // Four requests were refused, yet the hook ran once.
  EXPECT_EQ(revoked, std::vector<std::string>{"device_revoked"});
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(NetFixture, RevocationReachesTheWindowAsAnEvent) {
  // Records events in order, copying the name because the view need not outlive the call.
  struct Events : EventSink {
    std::vector<std::pair<std::string, std::string>> seen;
    void emit(std::string_view event, std::string payload) override {
      seen.emplace_back(std::string(event), std::move(payload));
    }
  };
  auto events = std::make_shared<Events>();
  // A separate state is built here because the revoked callback is fixed at construction. No
  // server callback is given; the stored key record carries the fake's address.
  auto built = new_net_state(keys, nullptr, "1", make_revoked_notifier(events), options());
  ASSERT_TRUE(built.ok());
  // The state already exists at this point: the key is looked up when a request needs it, not at
  // construction.
  store_key();
  cloud.revoke_devices("device_blocked");
  // The second request meets the remembered refusal and must not emit a second event.
  for (int i = 0; i < 2; ++i) {
    ServerRequest request;
    request.path = "/device/me";
    EXPECT_EQ(send_device_request(**built, request)->status, 401);
  }
  ASSERT_EQ(events->seen.size(), 1u);
  EXPECT_EQ(events->seen[0].first, "device:revoked");
  EXPECT_EQ(events->seen[0].second, "{\"reason\":\"device_blocked\"}");
}

// Six threads start with an empty token cache at about the same time; they must wait for one
// refresh instead of each starting its own.
TEST_F(NetFixture, ParallelRequestsShareTheClient) {
  store_key();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) ok += get("/device/me")->status == 200;
    });
  }
  for (auto& t : threads) t.join();
  // 6 threads times 15 requests, each adding 1 for a status of 200.
  EXPECT_EQ(ok.load(), 90);
  EXPECT_EQ(cloud.refresh_count(), 1u);
}

TEST_F(NetFixture, RenewalRefusedAfterUnauthorizedRevokes) {
  store_key();
  ASSERT_EQ(get("/device/me")->status, 200);
  cloud.expire_access_tokens();
  // The refusal names no code of its own; the reason reported below is still device_unauthorized.
  cloud.script("POST", "/device/token", fake_cloud::reply(401, "{}"));
  auto answer = get("/device/me");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 401);
  // This is the server's own 401 to the request, handed back because the renewal failed. The
  // locally made answer, with its reason member, appears only when the request was not sent.
  EXPECT_EQ(answer->body, R"({"code":"device_unauthorized","message":"Device is not authorized"})");
  EXPECT_EQ(revoked, std::vector<std::string>{"device_unauthorized"});
  ASSERT_EQ(outcomes.size(), 2u);
  // The request did reach the server, so its 401 is told as an outcome.
  EXPECT_EQ(outcomes[1].second.status, 401);
}

TEST_F(NetFixture, FailedRefreshFallsBackToTheUnexpiredToken) {
  store_key();
  ASSERT_EQ(get("/device/me")->status, 200);
  clock.advance(1'500'000 - 120'000);  // two minutes left
  Scripted unavailable = fake_cloud::reply(503, "{}");
  // One failure for each of the two refresh attempts below.
  unavailable.times = 2;
  cloud.script("POST", "/device/token", unavailable);
  // With 120 000 ms left the token is inside the 300 000 ms margin, so a refresh is tried; its
  // failure is tolerated because the old token has not ended.
  EXPECT_EQ(get("/device/me")->status, 200);
  // Brings the remaining life to exactly zero, where the old token can no longer stand in.
  clock.advance(120'000);
  auto expired = get("/device/me");
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error(), (AppError{"other", "Ключ кассы не обновлён: HTTP 503"}));
  // The warm-up and the fallback request; the last one failed before being sent.
  EXPECT_EQ(cloud.count("GET", "/device/me"), 2u);
}

// Fault mended: a till that starts while the server is away has no cached token, so every
// request ends in the refresh. When the refresh cannot reach the server, the connection picture
// must hear it as the request's own failure; otherwise it stays blind until the server returns.
TEST_F(NetFixture, RefreshThatCannotReachTheServerIsToldAsTheRequestsOutcome) {
  // When told_status and told_kind are both empty, the case expects no outcome at all.
  struct Case {
    const char* what;
    std::optional<Scripted> token_answer;  // none: the serving port is closed
    std::string error_kind;
    std::optional<std::uint16_t> told_status;
    std::optional<std::string> told_kind;
  } cases[] = {
      {"closed port", std::nullopt, "connect", std::nullopt, "connect"},
      {"gateway 503", fake_cloud::reply(503, "{}"), "other", 503, std::nullopt},
      {"server error 500 says the server is there", fake_cloud::reply(500, "{}"), "other",
       std::nullopt, std::nullopt},
  };
  // Storing the key once is enough: none of these failures counts as a refusal, so the key
  // survives all three cases.
  store_key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The list belongs to the fixture and outlives the state, so entries from the previous case
    // must go.
    outcomes.clear();
    make_net(options());  // a fresh start: no cached token
    if (c.token_answer) {
      cloud.script("POST", "/device/token", *c.token_answer);
    } else {
      cloud.port_down();
    }
    auto answer = get("/core/orders");
    // Reopened before the assertions, since a failed ASSERT leaves the test at once. It is called
    // in the scripted cases too.
    cloud.port_up();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, c.error_kind);
    EXPECT_EQ(cloud.count("GET", "/core/orders"), 0u);
    // A 500 came from the server itself, so the connection picture has nothing to learn from it; a
    // 503 is told as the status of the blocked request.
    if (!c.told_status && !c.told_kind) {
      EXPECT_TRUE(outcomes.empty());
      continue;
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].first, "/core/orders");
    EXPECT_EQ(outcomes[0].second.status, c.told_status);
    // A told status and a told failure exclude each other: the 503 case must carry no failure, the
    // closed port must carry one.
    EXPECT_EQ(outcomes[0].second.failure.has_value(), c.told_kind.has_value());
    if (c.told_kind) {
      EXPECT_EQ(outcomes[0].second.failure->kind, *c.told_kind);
    }
  }
  // The server is back: the same request goes out and is told as usual.
  outcomes.clear();
  // This uses the state left by the 500 case, which shows that a failed refresh does not block the
  // next attempt.
  EXPECT_EQ(get("/device/me")->status, 200);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].second.status, 200);
  EXPECT_TRUE(revoked.empty());
}

// Fault mended: the server retires a refresh token once it is used, so a renewed key that the
// credential store refused must stay in memory and be stored again, not be thrown away.
TEST_F(NetFixture, RenewedKeyThatCannotBeStoredIsKeptAndStoredLater) {
  std::string original = store_key();
  using Op = credentials::MemoryCredentialBackend::Op;
  // Only writes fail; reads go on working, so the till can load the original key and refresh with
  // it.
  backend->set_fault([](Op op, std::string_view, std::string_view) -> std::optional<std::string> {
    if (op == Op::Write) return "Platform secure storage failure: locked";
    return std::nullopt;
  });
  // The refresh succeeds and its result cannot be saved, yet the request still goes out with the
  // new access token.
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_NE(stored_record()->find(original), std::string::npos);  // the store refused the new key
  clock.advance(1'500'000);  // the access token is used up: the next request refreshes again
  // This refresh has to use the key held in memory, because the one in the store was spent by the
  // first refresh. A refusal would show up in the revoked list.
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_TRUE(revoked.empty());
  backend->set_fault(nullptr);
  // The access token is still fresh, so this request needs no refresh; it only gives the pending
  // key another chance to be written.
  ASSERT_EQ(get("/device/me")->status, 200);
  auto record = parse_json(*stored_record());
  auto refreshes = calls(cloud, "/device/token");
  // Still two, which shows the write was made up for without asking the server for another key.
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_NE((*record)["refresh"], original);
  // The stored token is the one the server issued last: a restart can still refresh.
  make_net(options());
  clock.advance(10);
  // The new state has no memory of the earlier keys, so its refresh depends entirely on the stored
  // record.
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_TRUE(revoked.empty());
}

// An unreadable store must not be mistaken for an unpaired till: the error kind is "store", and
// the failure is not remembered.
TEST_F(NetFixture, StoreFailureOnLoadIsRetriedNextRequest) {
  store_key();
  using Op = credentials::MemoryCredentialBackend::Op;
  backend->set_fault([](Op op, std::string_view, std::string_view) -> std::optional<std::string> {
    if (op == Op::Read) return "Platform secure storage failure: x";
    return std::nullopt;
  });
  auto failed = get("/device/me");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, "store");
  EXPECT_EQ(failed.error().message,
            "Не удалось прочитать ключ кассы из хранилища: Platform secure storage failure: x");
  backend->set_fault(nullptr);
  // The same state serves this request, so the key was read again after the failure.
  EXPECT_EQ(get("/device/me")->status, 200);
}

TEST_F(NetFixture, LegacyKeyUpgradesAndTheSameRequestCarriesTheNewToken) {
  std::string legacy = store_key(PairMode::Legacy);
  ASSERT_EQ(get("/device/me")->status, 200);
  auto upgrade = calls(cloud, "/device/token");
  ASSERT_EQ(upgrade.size(), 1u);
  // A legacy key travels as the bearer of the upgrade call, so the body names only the grant and
  // the app version.
  EXPECT_EQ(upgrade[0].body, "{\"appVersion\":\"1.4.2\",\"grant\":\"legacy\"}");
  EXPECT_EQ(bearer_of(upgrade[0]), "Bearer " + legacy);
  auto me = calls(cloud, "/device/me");
  // The upgrade runs before the request is sent, so even the first request no longer carries the
  // legacy key.
  EXPECT_NE(bearer_of(me[0]), "Bearer " + legacy);
  auto record = parse_json(*stored_record());
  EXPECT_TRUE(record->contains("refresh"));
  EXPECT_FALSE(record->contains("legacy"));
}

// Two different waits follow a failed upgrade: six hours (21 600 000 ms) after an answer that
// gives no usable key, five minutes (300 000 ms) after a transport failure. In between, the legacy
// key itself serves as the bearer.
TEST_F(NetFixture, LegacyUpgradeWaitsAfterRefusalsAndFailures) {
  std::string legacy = store_key(PairMode::Legacy);
  // Status 200 is not enough: without a refresh token the till could not renew later, so this
  // counts as a refusal.
  cloud.script("POST", "/device/token",
               fake_cloud::reply(200, R"({"accessToken":"dvk_x"})"));  // no refresh token
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 1u);
  // One millisecond short of the six hours, so no new attempt may be made.
  clock.advance(21'600'000 - 1);
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 1u);
  EXPECT_EQ(bearer_of(calls(cloud, "/device/me").back()), "Bearer " + legacy);

  Scripted dropped;
  dropped.drop = true;
  cloud.script("POST", "/device/token", dropped);  // a transport failure
  // Completes the six hours; the attempt made now is dropped and starts the shorter wait.
  clock.advance(1);
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 2u);
  clock.advance(300'000 - 1);
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 2u);
  clock.advance(1);
  ASSERT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 3u);  // upgraded now
  EXPECT_NE(bearer_of(calls(cloud, "/device/me").back()), "Bearer " + legacy);
}

TEST_F(NetFixture, LegacyKeyIsNotRevokedByUnauthorized) {
  store_key(PairMode::Legacy);
  // The failed upgrade leaves the legacy key in use for the request that follows.
  cloud.script("POST", "/device/token", fake_cloud::reply(500, "{}"));
  cloud.script("GET", "/core/x", fake_cloud::reply(401, R"({"code":"device_unauthorized"})"));
  auto answer = get("/core/x");
  EXPECT_EQ(answer->status, 401);
  // There is no token to renew for a legacy key, so the 401 is returned without a retry.
  EXPECT_EQ(cloud.count("GET", "/core/x"), 1u);
  EXPECT_TRUE(revoked.empty());
}

TEST_F(NetFixture, OnlyAllowedHeadersPass) {
  store_key();
  ServerRequest request;
  request.method = "POST";
  request.path = "/core/things?x=1";
  request.cls = RequestClass::Write;
  request.body = "{}";
  // Each entry probes one rule: a foreign bearer, a name outside the list, a repeated name in
  // different case, a non-ASCII value, a line break in a value, and a space in a name. Refused
  // entries are dropped without failing the request.
  request.headers = {{"Authorization", "Bearer stolen"},
                     {"X-Staff-Session", "s1"},
                     {"Idempotency-Key", "k1"},
                     {"accept", "a/1"},
                     {"Accept", "a/2"},
                     {"x-custom", "no"},
                     {"If-None-Match", "\"жёлтый\""},
                     {"last-event-id", "1\n2"},
                     {"x-approval-id", "ap"},
                     {"Bad Name", "v"}};
  auto raw = send_device_request(*net, request);
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  auto answer = read_server_response(std::move(raw).value());
  ASSERT_TRUE(answer.ok());
  // The fake does not know this path; an HTTP error status is still a successful exchange. The two
  // bytes sent are the body "{}".
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->bytes_out, 2u);
  auto sent = calls(cloud, "/core/things").at(0);
  EXPECT_EQ(sent.target, "/core/things?x=1");
  EXPECT_EQ(sent.header("x-staff-session"), "s1");
  EXPECT_EQ(sent.header("idempotency-key"), "k1");
  // Of two accept headers the later one wins, whatever the case of the names.
  EXPECT_EQ(sent.header("accept"), "a/2");
  EXPECT_EQ(sent.header("x-approval-id"), "ap");
  // The caller gave no content type; it is added because the request has a body.
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "VelmorTill/1.4.2 (windows)");
  EXPECT_FALSE(sent.header("x-custom").has_value());
  EXPECT_FALSE(sent.header("if-none-match").has_value());
  EXPECT_FALSE(sent.header("last-event-id").has_value());
  EXPECT_NE(sent.header("authorization"), "Bearer stolen");
  // Looking up one value could hide a duplicate, so the logged headers are counted.
  int accepts = 0;
  for (auto& [n, v] : sent.headers) accepts += n == "accept";
  EXPECT_EQ(accepts, 1);

  // A GET without body carries no content-type and the default accept.
  ASSERT_TRUE(get("/core/plain").ok());
  auto plain = calls(cloud, "/core/plain").at(0);
  EXPECT_FALSE(plain.header("content-type").has_value());
  EXPECT_EQ(plain.header("accept"), "*/*");
  EXPECT_EQ(plain.header("accept-encoding"), "gzip");
}

TEST_F(NetFixture, AnswersAreReadAsTheyCame) {
  store_key();
  // The redirect must come back as an answer. Following it would show up as a request for
  // /core/elsewhere.
  Scripted redirect = fake_cloud::reply(302, "");
  redirect.headers = {{"Location", "/core/elsewhere"}, {"Retry-After", "5"}, {"ETag", "\"e1\""}};
  cloud.script("GET", "/core/moved", redirect);
  auto moved = get("/core/moved");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(cloud.count("GET", "/core/elsewhere"), 0u);
  EXPECT_EQ(moved->headers.at("retry-after"), "5");
  EXPECT_EQ(moved->headers.at("etag"), "\"e1\"");
  // Only some response headers are passed on, and location is not among them.
  EXPECT_EQ(moved->headers.count("location"), 0u);

  // The literal is split because a hex escape takes in every hex digit that follows, so "\xffb"
  // would be read as one character.
  Scripted bad_bytes = fake_cloud::reply(200, std::string("a\xff"
                                                          "b"));
  bad_bytes.content_type = "application/octet-stream";
  cloud.script("GET", "/core/bytes", bad_bytes);
  auto bytes = get("/core/bytes");
  // The invalid byte becomes U+FFFD, three bytes in UTF-8. The text is therefore 5 bytes long
  // while bytes_in stays at the 3 received.
  EXPECT_EQ(bytes->body,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(bytes->bytes_in, 3u);

  // A large JSON answer comes compressed and is handed on decoded.
  std::string big = "{\"items\":\"" + std::string(50'000, 'x') + "\"}";
  cloud.script("GET", "/core/big", fake_cloud::reply(200, big));
  ServerRequest big_request;
  big_request.path = "/core/big";
  // Sent without get() because the raw response headers are checked before the body is read.
  auto raw_big = send_device_request(*net, big_request);
  ASSERT_TRUE(raw_big.ok());
  // Both headers describe the compressed body and would be wrong for the decoded one, so they are
  // removed.
  EXPECT_FALSE(first_header(raw_big->headers, "content-encoding").has_value());
  EXPECT_FALSE(first_header(raw_big->headers, "content-length").has_value());
  auto decoded = read_server_response(std::move(raw_big).value());
  EXPECT_EQ(decoded->body, big);
  // The count is of decoded bytes: 10 + 50 000 + 2 = 50 012.
  EXPECT_EQ(decoded->bytes_in, big.size());
  // Headers come out in name order although date was given first, and non-ASCII text is written
  // unescaped.
  EXPECT_EQ(serialize_net_answer({201, {{"date", "d"}, {"content-type", "t"}}, "ё", 2, 0}),
            "{\"status\":201,\"headers\":{\"content-type\":\"t\",\"date\":\"d\"},\"body\":\"ё\","
            "\"bytesIn\":2,\"bytesOut\":0}");
}

}  // namespace
}  // namespace till::net
