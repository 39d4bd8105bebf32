/*
 * Pins the signing functions to fixed expected results. The shared vectors drive the whole chain,
 * from payload text through canonical form, hash, chosen key and signing text to the proof, and
 * compare each stage so that a mismatch shows where it began. The other two tests spell out one
 * complete signing text and the edge cases of the check suffix and the payload hash.
 */
#include "ops/signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "ops/envelope.h"

namespace till::ops {
namespace {

using json::Json;

// EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value; a file
// that does not parse records a failure and yields a default Json.
Json load_vectors() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/signing_vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : Json();
}

// With no end pointer, sodium_hex2bin fails on a character that is not hexadecimal, and it also
// fails when the text needs more than 32 bytes. A shorter text would succeed and leave zeros at
// the end of the key, so the length is checked separately.
std::array<unsigned char, 32> secret_of(const std::string& hex) {
  std::array<unsigned char, 32> key{};
  size_t len = 0;
  EXPECT_EQ(sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr),
            0);
  EXPECT_EQ(len, 32u);
  return key;
}

TEST(Signing, SharedVectors) {
  const Json doc = load_vectors();
  ASSERT_TRUE(doc["vectors"].is_array());
  // Without a lower bound an empty array would pass, since the loop would compare nothing.
  ASSERT_GE(doc["vectors"].size(), 5u);
  for (const Json& v : doc["vectors"]) {
    const std::string name = v["name"].get<std::string>();
    auto payload = json::parse(v["payloadText"].get<std::string>());
    ASSERT_TRUE(payload.ok()) << name;
    EXPECT_EQ(canonical_json(*payload), v["canonical"].get<std::string>()) << name;
    EXPECT_EQ(payload_hash(*payload), v["payloadHash"].get<std::string>()) << name;
    std::optional<std::string> key;
    // Read only when the vector has the member, so a vector can also exercise the key chosen when
    // none was given.
    if (v.contains("idempotencyKey")) key = v["idempotencyKey"].get<std::string>();
    const std::string op_id = v["opId"].get<std::string>();
    const std::string chosen = choose_idempotency_key(key, op_id);
    EXPECT_EQ(chosen, v["chosenKey"].get<std::string>()) << name;
    std::optional<bool> check;
    if (v.contains("check")) check = v["check"].get<bool>();
    const std::int64_t client = v["clientTime"].get<std::int64_t>();
    const std::string kind = v["kind"].get<std::string>();
    // The vector stores an offset, not the server time: the estimate is clientTime plus
    // serverOffsetMs, both in milliseconds.
    const std::string text =
        op_signing_text({.op_id = op_id,
                         .kind = kind,
                         .v = 1,
                         .idempotency_key = chosen,
                         .client_time = client,
                         .server_time_estimate = client + v["serverOffsetMs"].get<std::int64_t>(),
                         .payload = &*payload,
                         .check = check});
    EXPECT_EQ(text, v["signingText"].get<std::string>()) << name;
    // Signs the text computed above, not the vector's signingText, so a wrong text makes the proof
    // comparison fail as well.
    const std::string proof =
        hmac_sha256_base64url(secret_of(v["secretHex"].get<std::string>()), text);
    EXPECT_EQ(proof, v["proof"].get<std::string>()) << name;
    EXPECT_EQ(proof.size(), 43u);
  }
}

TEST(Signing, TheDocumentedVector) {
  const Json payload = *json::parse(R"({"orderId":"o1","guestCount":2})");
  // SigningInput only views its texts, so the chosen key must outlive the call; a temporary inside
  // this one expression does. The version is left out and takes its default of 1.
  const std::string text = op_signing_text({.op_id = "op-1",
                                            .kind = "order.guests",
                                            .idempotency_key = choose_idempotency_key({}, "op-1"),
                                            .client_time = 0,
                                            .server_time_estimate = 1500,
                                            .payload = &payload,
                                            .check = false});
  // With no key given, the chosen one is "till:" plus the operation id. The 1500 ms estimate
  // prints as 00:00:01.500Z, and the hash covers guestCount before orderId although the payload
  // was written the other way round.
  EXPECT_EQ(text,
            "offline-op|op-1|order.guests|1|till:op-1|1970-01-01T00:00:00.000Z|"
            "1970-01-01T00:00:01.500Z|" +
                sha256_hex(R"({"guestCount":2,"orderId":"o1"})") + "|check:0");
}

TEST(Signing, CheckSuffixAndHashForms) {
  const Json empty = Json::object();
  SigningInput in{
      .op_id = "a", .kind = "k", .idempotency_key = "i", .payload = &empty, .check = {}};
  const std::string bare = op_signing_text(in);
  // Without a check the hash is the last field, so the final 64 characters are the hash alone; an
  // empty object hashes as "{}", not as null.
  EXPECT_EQ(bare.substr(bare.size() - 64), sha256_hex("{}"));
  in.check = true;
  EXPECT_EQ(op_signing_text(in), bare + "|check:1");
  in.check = false;
  EXPECT_EQ(op_signing_text(in), bare + "|check:0");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The canonical text keeps an integer apart from a floating-point number of equal value, so 2
  // and 2.0 must not be swapped before signing.
  EXPECT_NE(payload_hash(*json::parse("2")), payload_hash(*json::parse("2.0")));
}

}  // namespace
}  // namespace till::ops
