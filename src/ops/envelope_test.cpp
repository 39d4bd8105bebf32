/*
 * Checks build_submitted_op against a fake pass store. The fixture opens one pass for an actor and
 * one for a manager, and submit() gives a valid operation in which each test changes the fields it
 * is about. The expected proofs are recomputed from a signing text written out by hand, so a
 * change in the text's format shows up here. The fake's signature counter shows whether the signer
 * was reached before a refusal.
 */
#include "ops/envelope.h"

#include <gtest/gtest.h>

#include "ops/signing.h"
#include "ops/test_passes.h"

namespace till::ops {
namespace {

using json::Json;

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json J(std::string_view text) { return *json::parse(text); }

class Envelope : public ::testing::Test {
 protected:
  // The last arguments, 1 and 2, return as the fill bytes of the HMAC keys in the fifteen-member
  // test; change them together.
  void SetUp() override {
    passes.open("h-actor", "pass-a", 1);
    passes.open("h-manager", "pass-m", 2);
  }
  // Leaves the idempotency key, check, approver and display unset, so a plain submit() exercises
  // the fallbacks: the key becomes till:op-1 and the approver null.
  Submit submit(std::string kind = "order.guests",
                std::string_view payload = R"({"orderId":"o1","guestCount":2})") {
    Submit s;
    s.kind = std::move(kind);
    s.payload = J(payload);
    s.op_id = "op-1";
    s.actor = {"m-a", "pass-a", "h-actor"};
    s.client_time = 0;
    s.server_offset_ms = 1500;
    return s;
  }
  testing::FakePasses passes;
};

TEST_F(Envelope, FifteenMembersSignedByActorAndApprover) {
  Submit s = submit();
  s.check = false;
  s.display = J(R"({"staffName":"Асель"})");
  s.approver = SignerRef{"m-m", "pass-m", "h-manager"};
  auto env = build_submitted_op(s, passes);
  ASSERT_TRUE(env.ok()) << env.error();
  EXPECT_EQ(env->size(), 15u);
  // Time 0 plus the offset 1500 gives the second timestamp. The payload enters as the hash of its
  // text with sorted members, so guestCount comes before orderId although the input has them the
  // other way round; check false becomes check:0.
  const std::string text =
      "offline-op|op-1|order.guests|1|till:op-1|1970-01-01T00:00:00.000Z|"
      "1970-01-01T00:00:01.500Z|" +
      sha256_hex(R"({"guestCount":2,"orderId":"o1"})") + "|check:0";
  std::array<unsigned char, 32> a{}, m{};
  a.fill(1);
  m.fill(2);
  Json expected = J(R"({"opId":"op-1","idempotencyKey":"till:op-1","kind":"order.guests","v":1,
      "entityKeys":["order:o1"],"payload":{"orderId":"o1","guestCount":2},
      "display":{"staffName":"Асель"},"clientTime":0,"serverTimeEstimate":1500,"createdAt":0,
      "orderId":"o1","shiftId":null,"check":false})");
  // The signers are added separately because their proofs have to be computed. Both use the same
  // text and differ in the key.
  expected["actor"] = {
      {"membershipId", "m-a"}, {"passId", "pass-a"}, {"proof", hmac_sha256_base64url(a, text)}};
  expected["approver"] = {
      {"membershipId", "m-m"}, {"passId", "pass-m"}, {"proof", hmac_sha256_base64url(m, text)}};
  // Comparing canonical text makes the order in which members were inserted irrelevant.
  EXPECT_EQ(json::write_canonical(*env), json::write_canonical(expected));
}

TEST_F(Envelope, RefusalsInOrder) {
  // The first row has both a wrong kind and a wrong payload, so its error proves which check runs
  // first. The kind rows with a capital, a blank and an underscore show that names are matched
  // exactly, without trimming or case folding.
  struct Case {
    const char* name;
    std::string kind;
    const char* payload;
    const char* op_id;
    std::optional<std::string> key;
    const char* error;
  } cases[] = {
      {"unknown kind before payload", "Order.Guests", "null", "op", {}, "Неизвестная операция"},
      {"kind with blank", "order.guests ", "{}", "op", {}, "Неизвестная операция"},
      {"kind with underscore", "order_guests", "{}", "op", {}, "Неизвестная операция"},
      {"payload null", "order.guests", "null", "op", {}, "Неверная операция"},
      {"payload array", "order.guests", "[]", "op", {}, "Неверная операция"},
      {"payload text", "order.guests", R"("x")", "op", {}, "Неверная операция"},
      {"payload number", "order.guests", "5", "op", {}, "Неверная операция"},
      {"bar in opId", "order.guests", "{}", "op|x", {}, "Неверная операция"},
      {"bar in key", "order.guests", "{}", "op", "a|b", "Неверная операция"},
  };
  passes.release("h-actor");  // the kind and the payload are checked before anything is signed
  for (const auto& c : cases) {
    Submit s = submit(c.kind, c.payload);
    s.op_id = c.op_id;
    s.idempotency_key = c.key;
    auto env = build_submitted_op(s, passes);
    ASSERT_FALSE(env.ok()) << c.name;
    EXPECT_EQ(env.error(), c.error) << c.name;
  }
  EXPECT_EQ(passes.signatures, 0);
}

TEST_F(Envelope, BarInAnOverlongKeyIsReplacedNotRefused) {
  Submit s = submit();
  // This makes 201 bytes, one over the limit, so the key falls back to till:op-1 and its bar never
  // reaches the bar check.
  s.idempotency_key = std::string(200, 'k') + "|";
  auto env = build_submitted_op(s, passes);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)["idempotencyKey"], Json("till:op-1"));
}

TEST_F(Envelope, SignerFailures) {
  {
    Submit s = submit();
    // The actor's pass is open and signs, yet the approver's failure still fails the whole build;
    // no envelope without an approver comes back.
    s.approver = SignerRef{"m-m", "pass-m", "h-closed"};
    auto env = build_submitted_op(s, passes);
    EXPECT_EQ(env.error(), "Пропуск закрыт: войдите по PIN ещё раз");
  }
  {
    // A handle holding another member's pass cannot sign in that member's name.
    Submit s = submit();
    // The handle opens pass-a while the caller names pass-m. The mismatch is answered with the
    // same text as a closed pass, for the actor here and for the approver below.
    s.actor = {"m-m", "pass-m", "h-actor"};
    EXPECT_EQ(build_submitted_op(s, passes).error(), "Пропуск закрыт: войдите по PIN ещё раз");
    s.actor = {"m-a", "pass-a", "h-actor"};
    s.approver = SignerRef{"m-m", "pass-m", "h-actor"};
    EXPECT_EQ(build_submitted_op(s, passes).error(), "Пропуск закрыт: войдите по PIN ещё раз");
  }
  {
    // The blocks above have already signed, so the counter must start from zero for the check
    // below to mean anything.
    passes.signatures = 0;
    Submit s = submit();
    s.actor.handle = "h-gone";
    s.approver = SignerRef{"m-m", "pass-m", "h-manager"};
    EXPECT_EQ(build_submitted_op(s, passes).error(), "Пропуск закрыт: войдите по PIN ещё раз");
    EXPECT_EQ(passes.signatures, 0);  // the approver is not asked once the actor failed
  }
  // Kept last because the fake stays broken, and any later signing in this test would fail.
  passes.set_broken(true);
  EXPECT_EQ(build_submitted_op(submit(), passes).error(), "Пропуска недоступны");
}

// The limit counts bytes, not characters: "ж" takes two bytes in UTF-8, so 100 of them make 200
// and are kept, while 101 make 202 and are replaced. A key with blanks around it is kept
// untrimmed.
TEST_F(Envelope, IdempotencyKeyChoice) {
  struct Case {
    std::optional<std::string> key;
    bool kept;
  } cases[] = {{std::string(200, 'a'), true},
               {std::string(201, 'a'), false},
               {std::string(""), false},
               {std::nullopt, false},
               {[] {
                  std::string s;
                  for (int i = 0; i < 100; ++i) s += "ж";
                  return s;
                }(),
                true},
               {[] {
                  std::string s;
                  for (int i = 0; i < 101; ++i) s += "ж";
                  return s;
                }(),
                false},
               {std::string(" k "), true}};
  for (const auto& c : cases) {
    Submit s = submit();
    s.idempotency_key = c.key;
    auto env = build_submitted_op(s, passes);
    ASSERT_TRUE(env.ok());
    EXPECT_EQ((*env)["idempotencyKey"], Json(c.kept ? *c.key : std::string("till:op-1")));
  }
}

// The rows cover ids that are ignored as well as ids that are read: shift.movement drops its
// orderId and item.void its shiftId. A numeric id becomes null, but an empty orderId counts as
// present and gives the key "order:".
TEST_F(Envelope, OrderShiftAndEntityKeys) {
  struct Case {
    const char* kind;
    const char* payload;
    const char* order;
    const char* shift;
    const char* keys;
  } cases[] = {
      {"table.open", R"({"order":{"id":"o1"}})", R"("o1")", "null", R"(["order:o1"])"},
      {"order.create", R"({"order":{"id":"o1"},"payments":[{"shiftId":"s1"},{"shiftId":"s2"}]})",
       R"("o1")", R"("s1")", R"(["order:o1"])"},
      {"order.create", R"({"order":{"id":7},"payments":[]})", "null", "null", "[]"},
      {"payment.record", R"({"orderId":5,"shiftId":"s1"})", "null", R"("s1")", R"(["shift:s1"])"},
      {"payment.refund", R"({"orderId":"o1","shiftId":"s1"})", R"("o1")", R"("s1")",
       R"(["order:o1"])"},
      {"shift.movement", R"({"orderId":"o1","shiftId":"s1"})", "null", R"("s1")",
       R"(["shift:s1"])"},
      {"item.void", R"({"orderId":"","shiftId":"s"})", R"("")", "null", R"(["order:"])"},
      {"round.send", "{}", "null", "null", "[]"},
  };
  for (const auto& c : cases) {
    auto env = build_submitted_op(submit(c.kind, c.payload), passes);
    ASSERT_TRUE(env.ok()) << c.kind;
    EXPECT_EQ(json::write_canonical((*env)["orderId"]), c.order) << c.kind << c.payload;
    EXPECT_EQ(json::write_canonical((*env)["shiftId"]), c.shift) << c.kind << c.payload;
    EXPECT_EQ(json::write_canonical((*env)["entityKeys"]), c.keys) << c.kind << c.payload;
  }
}

TEST_F(Envelope, DisplayTimesAndCheck) {
  for (const char* display : {"null", "[1]", R"("x")"}) {
    Submit s = submit();
    s.display = J(display);
    auto env = build_submitted_op(s, passes);
    EXPECT_EQ(json::write_canonical((*env)["display"]), R"({"currency":"KZT","staffName":null})");
  }
  Submit s = submit();
  // An empty object is still an object, so it is kept and the default currency is not filled in.
  s.display = Json::object();
  s.server_offset_ms = -400;
  s.client_time = 1000;
  auto env = build_submitted_op(s, passes);
  EXPECT_EQ(json::write_canonical((*env)["display"]), "{}");
  // 1000 - 400 = 600 shows that a negative offset is applied, while createdAt stays at the
  // uncorrected client time.
  EXPECT_EQ((*env)["serverTimeEstimate"], Json(600));
  EXPECT_EQ((*env)["createdAt"], Json(1000));
  // An unset check must come out as null, distinct from an explicit false.
  EXPECT_TRUE((*env)["check"].is_null());
  EXPECT_TRUE((*env)["approver"].is_null());
}

}  // namespace
}  // namespace till::ops
