/*
 * Checks the pass cryptography against fixed answers and against input it must refuse. Predictable
 * byte buffers go through key derivation, the pepper check value and sealing, and the results are
 * compared as hex with literals or with the vectors in a JSON test file. The hex and base64url
 * codec is tested at the end, although the earlier tests already rely on its hex output.
 */
#include "offline_pass/pass_crypto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {
namespace {

// The bytes count up from 0, so counting(3) is 00 01 02. As they all differ at the sizes used
// here, a shifted or reordered read changes the result, which a filled buffer would hide.
SecretBytes counting(std::size_t n) {
  SecretBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b.data()[i] = static_cast<std::uint8_t>(i);
  return b;
}

SecretBytes filled(std::size_t n, std::uint8_t v) {
  SecretBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b.data()[i] = v;
  return b;
}

std::string hex(const SecretBytes& b) { return pass_codec::hex_lower(b); }
std::string hex(const std::string& s) {
  return pass_codec::hex_lower(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Reads the file afresh on each call. A file that does not parse is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and an empty document is returned.
json::Json vectors() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/offline_pass_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  EXPECT_TRUE(v.ok());
  return v ? *v : json::Json();
}

// The cost sits exactly on the memory rule: 32 / 8 = 4 for 4 lanes. An output length, salt, secret
// and associated data all take part in the answer, so a mix-up between these inputs would show.
TEST(Argon2id, Rfc9106Vector) {
  // The Argon2id test vector of RFC 9106, with secret and associated data.
  auto out = argon2id(filled(32, 0x01), filled(16, 0x02).data(), 16, filled(8, 0x03),
                      std::string(12, '\x04'), KdfParams{32, 3, 4}, 32);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(hex(*out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, ProductionCostKnownAnswerAndPepperMatters) {
  const SecretBytes salt = counting(16);
  auto key = derive_pass_key("123456", salt.data(), salt.size(), counting(32), KdfParams{});
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex(*key), vectors()["passKey"]["key"].get<std::string>());
  // The literal repeats the answer so that a change to the vector file alone cannot make a changed
  // derivation pass.
  EXPECT_EQ(hex(*key), "d09384eac2ffcefe93192588df0b907cad5d3706a2b010e3acca46dbf42e451b");

  // Without the pepper as the secret input the key is a different one.
  auto unpeppered = derive_pass_key("123456", salt.data(), salt.size(), SecretBytes(), KdfParams{});
  ASSERT_TRUE(unpeppered.ok());
  EXPECT_NE(hex(*unpeppered), hex(*key));
}

TEST(Argon2id, CostRulesAreCheckedInOrder) {
  const SecretBytes salt = counting(16);
  const std::string p = pass_texts::kKdfParamsPrefix;
  // Each row also breaks a rule that comes later, up to the last one, so the text shows which
  // check ran first. In the third row m / 8 is 268435456, above p, so the memory rule would not
  // object. The refusal comes before any hashing, so the 2 TiB that this m asks for are never
  // allocated.
  struct Case {
    KdfParams params;
    std::string text;
  } cases[] = {
      {{7, 0, 0}, p + "Memory cost is too small"},      // m first, though p and t break too
      {{8, 0, 0}, p + "Too few lanes"},                 // then p = 0
      {{1u << 31, 0, 16777216}, p + "Too many lanes"},  // then p above 2^24 - 1
      {{15, 0, 2}, p + "Memory cost is too small"},     // then m below 8p
      {{16, 0, 2}, p + "Time cost is too small"},       // then t = 0
  };
  for (const auto& c : cases) {
    auto out = derive_pass_key("1234", salt.data(), salt.size(), counting(32), c.params);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.text);
  }
  // A salt below Argon2's minimum passes the rules and fails the hashing.
  auto short_salt = derive_pass_key("1234", salt.data(), 7, counting(32), KdfParams{8, 1, 1});
  ASSERT_FALSE(short_salt.ok());
  EXPECT_EQ(short_salt.error(), std::string(pass_texts::kKdfFailedPrefix) + "Salt is too short");
}

TEST(KdfParamsText, WritesCompactAndReadsStrictly) {
  EXPECT_EQ(write_kdf_params(KdfParams{}), R"({"m":65536,"t":3,"p":1})");
  auto back = read_kdf_params(R"({"p":1,"t":3,"m":65536,"x":true})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, KdfParams{});
  // At the bounds a stored cost is still accepted.
  EXPECT_TRUE(read_kdf_params(R"({"m":1048576,"t":16,"p":16})").ok());
  // Both number limits are tried: 4294967296 no longer fits 32 bits, while 4294967295 does and is
  // stopped by the memory bound instead. 3.0 is refused because it is written as a fraction, even
  // though its value is whole.
  for (const char* bad : {"", "null", "[65536,3,1]", R"({"m":65536,"t":3})",
                          R"({"m":65536,"t":3,"p":-1})", R"({"m":65536,"t":3.0,"p":1})",
                          R"({"m":"65536","t":3,"p":1})", R"({"m":4294967296,"t":3,"p":1})",
                          // Above the bounds: a tampered row must not cost gigabytes.
                          R"({"m":1048577,"t":3,"p":1})", R"({"m":65536,"t":17,"p":1})",
                          R"({"m":65536,"t":3,"p":17})", R"({"m":4294967295,"t":3,"p":1})"}) {
    auto r = read_kdf_params(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), pass_texts::kBadKdfParams) << bad;
  }
}

TEST(PassAad, JoinsWithUnitSeparators) {
  // The literal is split before "d-3" because a \x escape takes in every hex digit that follows,
  // and d is one.
  EXPECT_EQ(format_pass_aad("m-1", "p-2", "d-3"), std::string("m-1\x1fp-2\x1f"
                                                              "d-3"));
  EXPECT_EQ(format_pass_aad("", "", ""), std::string("\x1f\x1f"));
}

TEST(KeyCheck, DependsOnlyOnThePepperAndMatchesTheVector) {
  const auto v = vectors()["keyCheck"];
  EXPECT_EQ(std::string(pass_labels::kKeyCheckLabel), v["label"].get<std::string>());
  auto check = compute_key_check(counting(32));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->size(), 16u);
  EXPECT_EQ(hex(*check), v["check"].get<std::string>());
  // A second computation must give the same bytes, or a value stored by an earlier run could never
  // match.
  EXPECT_EQ(*compute_key_check(counting(32)), *check);
  EXPECT_NE(*compute_key_check(filled(32, 7)), *check);

  EXPECT_FALSE(key_check_differs(counting(32), *check));
  EXPECT_TRUE(key_check_differs(filled(32, 7), *check));
  // A pepper whose value cannot be computed differs from every stored value.
  EXPECT_TRUE(key_check_differs(counting(31), *check));
  EXPECT_FALSE(key_check_differs(counting(31), ""));

  // Tries an empty pepper and the lengths on either side of the required 32.
  for (std::size_t n : {0u, 31u, 33u}) {
    auto bad = compute_key_check(counting(n));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), pass_texts::kPepperWrongLength);
  }
}

TEST(PinForm, FourToEightAsciiDigits) {
  for (const char* good : {"0000", "1234", "12345678", "00001234"})
    EXPECT_TRUE(pin_well_formed(good));
  // The full-width digits take three bytes each in UTF-8, so those four make 12 bytes and fail on
  // length. "12345\n" has 6 bytes, passes the length check and fails on the line break.
  for (const char* bad : {"", "123", "123456789", "12 34", "12a4", "１２３４", "-123", "12345\n"}) {
    EXPECT_FALSE(pin_well_formed(bad)) << bad;
  }
}

TEST(XChaCha, SealsOpensAndRefusesTampering) {
  const SecretBytes key = counting(32);
  const SecretBytes nonce = filled(24, 9);
  auto sealed = xchacha_seal(key, nonce.data(), "secret text", "ad");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), 24u + 11u + 16u);
  EXPECT_EQ(sealed->substr(0, 24), std::string(24, '\x09'));
  auto plain = xchacha_open(key, *sealed, "ad");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->reveal(), "secret text");

  EXPECT_FALSE(xchacha_open(key, *sealed, "other ad").has_value());
  EXPECT_FALSE(xchacha_open(filled(32, 1), *sealed, "ad").has_value());
  std::string flipped = *sealed;
  // The last byte belongs to the tag, so this damages the authentication and leaves nonce and
  // ciphertext whole.
  flipped.back() ^= 1;
  EXPECT_FALSE(xchacha_open(key, flipped, "ad").has_value());
  // A ciphertext part shorter than the tag never opens.
  for (std::size_t n : {0u, 24u, 25u, 39u}) {
    // A length of 24 leaves the nonce alone, and 39 leaves 15 bytes after it, one short of a tag.
    EXPECT_FALSE(xchacha_open(key, sealed->substr(0, n), "ad").has_value()) << n;
  }
}

TEST(Codec, HexAndBase64url) {
  EXPECT_EQ(pass_codec::hex_lower(counting(3)), "000102");
  auto mixed = pass_codec::decode_hex("aBcD");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(hex(*mixed), "abcd");
  for (const char* bad : {"a", "abc", "0g", " 00", "00 ", "00\n"}) {
    EXPECT_FALSE(pass_codec::decode_hex(bad).has_value()) << bad;
  }

  const SecretBytes key = counting(32);
  const std::string text = pass_codec::base64url(key.data(), key.size());
  // 32 bytes are 256 bits and 43 characters carry 258, so two spare bits remain. The final 8
  // leaves them zero; the final 9 in the first bad text below sets one.
  EXPECT_EQ(text, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  auto back = pass_codec::decode_base64url(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == key);
  // Non-zero bits after the last byte, the other alphabet, padding, white space.
  for (const std::string& bad :
       {std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9"), std::string("+/8"),
        std::string("AA=="), std::string("AA=A"), std::string("AA A"), std::string("A")}) {
    EXPECT_FALSE(pass_codec::decode_base64url(bad).has_value()) << bad;
  }
  // An empty text decodes to an empty buffer, which is a success and not a refusal.
  EXPECT_EQ(pass_codec::decode_base64url("")->size(), 0u);
  // Three characters carry 18 bits: two bytes and two spare bits. The - and _ are this alphabet's
  // counterparts of the + and / refused above.
  EXPECT_EQ(pass_codec::decode_base64url("-_8")->size(), 2u);
}

}  // namespace
}  // namespace till::offline_pass
