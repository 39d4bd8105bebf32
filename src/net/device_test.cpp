/*
 * Runs pairing, status and unpairing against a fake server and an in-memory credential backend.
 * The tests compare what the caller gets back, what was stored and what the server saw, while the
 * fixture counts the hook calls. Scripted replies and backend faults force the failure paths,
 * after which the status shows whether the slot was left alone.
 */
#include "net/device.h"

#include <gtest/gtest.h>

#include "net/json_io.h"
#include "net/net_test_support.h"

namespace till::net {
namespace {

using fake_cloud::PairMode;

struct DeviceFixture : testing::NetFixture {
  int passes_cleared = 0, sync_cleared = 0, attendance_cleared = 0;
  WindowHooks hooks;
  void SetUp() override {
    NetFixture::SetUp();
    hooks.clear_pass_handles = [this] { ++passes_cleared; };
    hooks.clear_revoked_and_wake_sync = [this] { ++sync_cleared; };
    // The return type is spelled out because it cannot be deduced from an empty pair of braces.
    hooks.clear_attendance_key = [this]() -> Status {
      ++attendance_cleared;
      return {};
    };
  }
  // Gives the status as its exact JSON text, so comparisons also pin the member order. A failed
  // status yields an empty string, which fails the caller's comparison without reading a missing
  // value.
  std::string status_json() {
    auto status = device_status(*net);
    EXPECT_TRUE(status.ok());
    return status ? device_status_to_json(*status) : "";
  }
};

TEST_F(DeviceFixture, PairsWithARotatingKeyAndStripsTheAnswer) {
  EXPECT_EQ(status_json(), "{\"paired\":false,\"server\":null,\"key\":null,\"revoked\":null}");
  cloud.add_pairing_code("123456");
  // The spaces in front and the slashes behind must be trimmed: the stored server is compared with
  // the plain base URL below.
  auto answer = device_pair(*net, hooks, "  " + cloud.base_url() + "//", "123456");
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  auto body = parse_json(answer->body);
  ASSERT_TRUE(body.ok());
  // A member that is not a token must survive the stripping.
  EXPECT_EQ((*body)["deviceId"], "dev-1");
  for (const char* member :
       {"token", "accessToken", "refreshToken", "accessExpiresAt", "accessExpiresInSec"}) {
    EXPECT_FALSE(body->contains(member)) << member;
  }
  // Pairing is the first request the server sees, so the status call above sent nothing. The body
  // is compared as exact text, which also rules out extra members.
  auto pair = cloud.requests().at(0);
  EXPECT_EQ(pair.path, "/device/pair");
  EXPECT_EQ(pair.body, "{\"appVersion\":\"1.4.2\",\"code\":\"123456\",\"rotating\":true}");
  EXPECT_FALSE(pair.header("authorization").has_value());
  auto record = parse_json(*stored_record());
  EXPECT_EQ((*record)["server"], cloud.base_url());
  EXPECT_TRUE(record->contains("refresh"));
  EXPECT_EQ(passes_cleared, 1);
  EXPECT_EQ(sync_cleared, 1);
  EXPECT_EQ(attendance_cleared, 1);
  EXPECT_EQ(status_json(), "{\"paired\":true,\"server\":" + quote_json(cloud.base_url()) +
                               ",\"key\":\"rotating\",\"revoked\":null}");
  // The access token of the answer is used at once; no refresh and no credential read.
  int reads = backend->reads();
  EXPECT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 0u);
  EXPECT_EQ(backend->reads(), reads);
}

// Fault mended: a legacy answer that names its long-lived token "accessToken" must not hand that
// token to the window.
TEST_F(DeviceFixture, LegacyAnswersNeverReachTheWindowWithTheirToken) {
  // Both modes must end in a legacy key. The second turn pairs over the key of the first, so it
  // also covers replacing a stored key.
  for (PairMode mode : {PairMode::Legacy, PairMode::LegacyAsAccessToken}) {
    std::string code = mode == PairMode::Legacy ? "L1" : "L2";
    cloud.add_pairing_code(code, mode);
    auto answer = device_pair(*net, hooks, cloud.base_url(), code);
    ASSERT_TRUE(answer.ok());
    // Searching the whole body for the token's prefix finds it under any member name.
    EXPECT_EQ(answer->body.find("dvk_"), std::string::npos) << answer->body;
    auto record = parse_json(*stored_record());
    ASSERT_TRUE(record->contains("legacy"));
    EXPECT_EQ(status_json(), "{\"paired\":true,\"server\":" + quote_json(cloud.base_url()) +
                                 ",\"key\":\"legacy\",\"revoked\":null}");
  }
  // The first upgrade attempt comes six hours after pairing.
  EXPECT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 0u);
  // 6 × 60 × 60 × 1000 = 21,600,000 ms. Before this step a request causes no upgrade attempt;
  // after it the next one causes exactly one.
  clock.advance(21'600'000);
  EXPECT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("POST", "/device/token"), 1u);
}

// Fault mended: a key answer in its array form [access, refresh, lifetime] was handed to the
// window unchanged, refresh token and all.
TEST_F(DeviceFixture, ArrayAnswersReachTheWindowWithoutTheirTokens) {
  cloud.script("POST", "/device/pair",
               fake_cloud::reply(200, R"(["dvk_access","dvk_refresh",900])"));
  auto answer = device_pair(*net, hooks, cloud.base_url(), "123456");
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // The emptied array is written back as an array, so the caller still gets valid JSON.
  EXPECT_EQ(answer->body, "[]");
  auto record = parse_json(*stored_record());
  // The second element is the one kept as the credential, which makes the key a rotating one.
  EXPECT_EQ((*record)["refresh"], "dvk_refresh");
}

TEST_F(DeviceFixture, RefusalsAndUnusableAnswers) {
  // Both addresses fail in normalization, before anything is sent, so the code given with them
  // does not matter.
  auto http = device_pair(*net, hooks, "http://127.0.0.1:1", "1");
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error(), (AppError{"refused", "Адрес сервера должен начинаться с https://"}));
  auto bad = device_pair(*net, hooks, "https://user@127.0.0.1", "1");
  EXPECT_EQ(bad.error(), (AppError{"refused", "Неверный адрес сервера"}));
  EXPECT_TRUE(cloud.requests().empty());

  // The server's own refusal comes back as a successful result carrying status 404 and the
  // server's body.
  auto unknown = device_pair(*net, hooks, cloud.base_url(), "nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->status, 404);
  EXPECT_NE(unknown->body.find("pairing_code_not_found"), std::string::npos);

  // The two replies serve the two turns of the loop in order. The first is not JSON; the second
  // parses but has a refresh token without an access token. Both end in the same message.
  cloud.script("POST", "/device/pair", fake_cloud::reply(200, "not json"));
  cloud.script("POST", "/device/pair", fake_cloud::reply(200, R"({"refreshToken":"r"})"));
  for (int i = 0; i < 2; ++i) {
    auto unusable = device_pair(*net, hooks, cloud.base_url(), "x");
    EXPECT_EQ(unusable.error(), (AppError{"other", "Неверный ответ сервера на привязку"}));
  }
  // None of the five calls so far may have stored a record or run a hook. The counters only go up,
  // so a sum of zero proves that each is zero.
  EXPECT_FALSE(stored_record().has_value());
  EXPECT_EQ(passes_cleared + sync_cleared + attendance_cleared, 0);

  using Op = credentials::MemoryCredentialBackend::Op;
  // Only writes fail, so the server accepts the code and pairing breaks at the store. Reads still
  // work for the status check at the end.
  backend->set_fault([](Op op, std::string_view, std::string_view) -> std::optional<std::string> {
    if (op == Op::Write) return "Platform secure storage failure: locked";
    return std::nullopt;
  });
  cloud.add_pairing_code("777");
  auto unstored = device_pair(*net, hooks, cloud.base_url(), "777");
  EXPECT_EQ(unstored.error(),
            (AppError{"store",
                      "Не удалось сохранить ключ кассы: Platform secure storage failure: "
                      "locked"}));
  // The slot is filled only after a successful write, so the till stays unpaired although the
  // server has accepted the code.
  EXPECT_EQ(status_json(), "{\"paired\":false,\"server\":null,\"key\":null,\"revoked\":null}");
}

TEST_F(DeviceFixture, PairingClearsARevocation) {
  store_key();
  cloud.revoke_devices("device_revoked");
  // The 401 records the reason in the slot but keeps the key, hence paired and revoked together in
  // the status below.
  EXPECT_EQ(get("/device/me")->status, 401);
  EXPECT_EQ(status_json(), "{\"paired\":true,\"server\":" + quote_json(cloud.base_url()) +
                               ",\"key\":\"rotating\",\"revoked\":\"device_revoked\"}");
  cloud.restore_devices();
  cloud.add_pairing_code("again");
  ASSERT_TRUE(device_pair(*net, hooks, cloud.base_url(), "again").ok());
  EXPECT_EQ(status_json(), "{\"paired\":true,\"server\":" + quote_json(cloud.base_url()) +
                               ",\"key\":\"rotating\",\"revoked\":null}");
  // The count must rise by one: after the new pairing the request really goes to the server again.
  std::size_t before = cloud.count("GET", "/device/me");
  EXPECT_EQ(get("/device/me")->status, 200);
  EXPECT_EQ(cloud.count("GET", "/device/me"), before + 1);
}

TEST_F(DeviceFixture, ForgetDeletesTheKeyAndRemembersThatThereIsNone) {
  store_key();
  // An entry under the former service name must go as well, not just the current record.
  backend->put(credentials::kFormerService, credentials::kDeviceTokenEntry, "stale");
  ASSERT_TRUE(device_forget(*net, hooks).ok());
  EXPECT_FALSE(stored_record().has_value());
  EXPECT_FALSE(backend->get(credentials::kFormerService, credentials::kDeviceTokenEntry));
  // The status after unpairing must come from the slot, so the number of backend reads may not
  // change.
  int reads = backend->reads();
  EXPECT_EQ(status_json(), "{\"paired\":false,\"server\":null,\"key\":null,\"revoked\":null}");
  EXPECT_EQ(backend->reads(), reads);
  EXPECT_TRUE(device_forget(*net, hooks).ok());  // not paired: still fine
  EXPECT_EQ(get("/device/me").error().kind, "not_paired");
}

TEST_F(DeviceFixture, ForgetFailures) {
  store_key();
  // Offset 1 is the place right after the opening brace. This call also loads the key before the
  // fault is set.
  ASSERT_EQ(status_json().find("\"paired\":true"), 1u);
  using Op = credentials::MemoryCredentialBackend::Op;
  backend->set_fault([](Op op, std::string_view s, std::string_view) -> std::optional<std::string> {
    if (op == Op::Remove && s == credentials::kTillService)
      return "Platform secure storage failure: no";
    return std::nullopt;
  });
  // An attendance key that cannot be deleted is logged and the command goes on.
  hooks.clear_attendance_key = []() -> Status { return fail("Ключ отметок недоступен"); };
  // The hook's returned error does not stop the command, so the message is the one about the till
  // key, with the backend's text appended.
  auto refused = device_forget(*net, hooks);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Не удалось удалить ключ кассы: Platform secure storage failure: no");
  EXPECT_EQ(status_json().find("\"paired\":true"), 1u);

  // Throwing, unlike returning an error, ends the command before the key removal. The removal
  // fault is still set, so reaching that step would have given the other message.
  hooks.clear_attendance_key = []() -> Status { throw std::runtime_error("gone"); };
  auto broken = device_forget(*net, hooks);
  EXPECT_EQ(broken.error(), "Не удалось удалить ключ отметок");
  // The pass handles are cleared first, so both failed calls count.
  EXPECT_EQ(passes_cleared, 2);
}

TEST_F(DeviceFixture, BootFactsComeFromTheSameSlot) {
  store_key(PairMode::Legacy);
  // No status call comes before this one, so the start-up read must obtain the key by itself.
  auto boot = read_boot_device_key(*net);
  ASSERT_TRUE(boot.ok());
  EXPECT_EQ(device_status_to_json(*boot),
            "{\"paired\":true,\"server\":" + quote_json(cloud.base_url()) +
                ",\"key\":\"legacy\",\"revoked\":null}");
}

}  // namespace
}  // namespace till::net
