/*
 * Checks that the object and array forms of a submit record read to the same result, that optional
 * members may be absent or null, and that each kind of malformed record gives its exact text. All
 * records are JSON literals passed through the parser, so number cases are tested as the parser
 * classifies them, not as C++ values.
 */
#include "ops/submit_reader.h"

#include <gtest/gtest.h>

namespace till::ops {
namespace {

using json::Json;

// The result is dereferenced unchecked, so even the records meant to be refused must be valid
// JSON.
Json json_of(std::string_view text) { return *json::parse(text); }

// Sets all ten members and adds an unknown one at each level, "other" in the record and "extra" in
// the actor, which the readers must ignore.
constexpr const char* kObject =
    R"({"kind":"order.guests","payload":{"orderId":"o1"},"display":{"staffName":"A"},
        "opId":"op-1","idempotencyKey":"k","check":false,
        "actor":{"membershipId":"m","passId":"p","handle":"h","extra":1},
        "approver":["m2","p2","h2"],"clientTime":1700000000000,"serverOffsetMs":-5,"other":1})";

// The signer forms are crossed: the object record has an object actor and an array approver, the
// array record the reverse. Together they cover both signer forms inside both record forms.
TEST(SubmitReader, ObjectAndArrayFormsAgree) {
  auto from_object = read_submit(json_of(kObject));
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  auto from_array = read_submit(json_of(
      R"(["order.guests",{"orderId":"o1"},{"staffName":"A"},"op-1","k",false,
          ["m","p","h"],{"membershipId":"m2","passId":"p2","handle":"h2"},1700000000000,-5])"));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  // One set of expectations runs over both results, so the two forms cannot drift apart unnoticed.
  for (const Submit* s : {&*from_object, &*from_array}) {
    EXPECT_EQ(s->kind, "order.guests");
    EXPECT_EQ(json::write_canonical(s->payload), R"({"orderId":"o1"})");
    EXPECT_EQ(json::write_canonical(s->display), R"({"staffName":"A"})");
    EXPECT_EQ(s->op_id, "op-1");
    EXPECT_EQ(s->idempotency_key, std::optional<std::string>("k"));
    EXPECT_EQ(s->check, std::optional<bool>(false));
    EXPECT_EQ(s->actor.membership_id, "m");
    EXPECT_EQ(s->actor.pass_id, "p");
    EXPECT_EQ(s->actor.handle, "h");
    ASSERT_TRUE(s->approver);
    EXPECT_EQ(s->approver->handle, "h2");
    EXPECT_EQ(s->client_time, 1700000000000);
    EXPECT_EQ(s->server_offset_ms, -5);
  }
}

// Shows both ways of leaving a member out: idempotencyKey, check and approver are explicit nulls,
// display and serverOffsetMs are absent. The payload of 5 shows that a payload need not be an
// object.
TEST(SubmitReader, OptionalMembers) {
  auto s = read_submit(json_of(R"({"kind":"k","payload":5,"opId":"o","idempotencyKey":null,
      "check":null,"approver":null,"actor":["m","p","h"],"clientTime":0})"));
  ASSERT_TRUE(s.ok()) << s.error();
  // Display has no empty optional to fall back on; its absence shows as a JSON null.
  EXPECT_TRUE(s->display.is_null());
  EXPECT_FALSE(s->idempotency_key);
  EXPECT_FALSE(s->check);
  EXPECT_FALSE(s->approver);
  EXPECT_EQ(s->server_offset_ms, 0);
  EXPECT_EQ(s->payload, Json(5));
}

// Each record has one defect, so the expected text does not depend on the order of the checks. The
// integer cases sit on the edges: 1.7e12 is whole but written as a float, and 9223372036854775808
// is one above the largest signed 64-bit value. The arrays of 9 and 11 values sit on either side
// of the required 10.
TEST(SubmitReader, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct Submit)"},
      {R"(["k",{},null,"o",null,null,["m","p","h"],null,0])",
       "invalid length 9, expected struct Submit with 10 elements"},
      {R"(["k",{},null,"o",null,null,["m","p","h"],null,0,0,0])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"payload":{},"opId":"o","actor":["m","p","h"],"clientTime":0})", "missing field `kind`"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m","p","h"],"clientTime":1.7e12})",
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m","p","h"],"clientTime":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m","p"],"clientTime":0})",
       "invalid length 2, expected struct SignerRef with 3 elements"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m","p","h","x"],"clientTime":0})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m",1,"h"],"clientTime":0})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":"me","clientTime":0})",
       R"(invalid type: string "me", expected struct SignerRef)"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":{"membershipId":"m","passId":"p"},"clientTime":0})",
       "missing field `handle`"},
      {R"({"kind":"k","payload":{},"opId":"o","actor":["m","p","h"],"clientTime":0,"check":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto s = read_submit(json_of(c.text));
    // Stops at a record that was accepted, since it has no error to read; a wrong text is only
    // recorded, so the remaining cases still run.
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace till::ops
