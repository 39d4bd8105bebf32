/*
 * Pins the rules for reading and writing the device key: which server addresses are accepted and
 * in what form, which stored records yield a key, and which server answers yield tokens. The first
 * two tests walk tables of cases and print the input when one fails; the third checks single
 * answers inline. Everything runs on literal texts, so neither a network nor a credential store is
 * needed.
 */
#include "net/key_record.h"

#include <gtest/gtest.h>

namespace till::net {
namespace {

TEST(NormalizeServerUrl, AcceptsAndRefuses) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused with `refusal`
    const char* refusal;
  };
  const char* bad = "Неверный адрес сервера";
  const char* https = "Адрес сервера должен начинаться с https://";
  // Scheme and host keep their letter case and a path survives, while outer blanks and trailing
  // slashes go. Plain http has its own refusal text; a missing or different scheme, user data
  // before the host, a bare "?" or "#", and a port above 65535 such as 99999 share the general
  // one.
  const Case cases[] = {
      {"  https://cloud.example.kz//  ", "https://cloud.example.kz", nullptr},
      {"https://cloud.example.kz/api/", "https://cloud.example.kz/api", nullptr},
      // White space that only the removal of a trailing "/" uncovers goes as well.
      {"https://cloud.example.kz/api /\t/ ", "https://cloud.example.kz/api", nullptr},
      {"HTTPS://Cloud.Example.KZ:8443", "HTTPS://Cloud.Example.KZ:8443", nullptr},
      {"https://127.0.0.1:9", "https://127.0.0.1:9", nullptr},
      {"http://cloud.example.kz", nullptr, https},
      {"ftp://cloud.example.kz", nullptr, bad},
      {"cloud.example.kz", nullptr, bad},
      {"https://user@cloud.example.kz", nullptr, bad},
      {"https://:pw@cloud.example.kz", nullptr, bad},
      {"https://cloud.example.kz?", nullptr, bad},
      {"https://cloud.example.kz/#", nullptr, bad},
      {"https://cloud.example.kz:99999", nullptr, bad},
      {"///", nullptr, bad},
      {"https://", nullptr, bad},
      {"", nullptr, bad},
  };
  for (const auto& c : cases) {
    auto r = normalize_server_url(c.in);
    if (c.out) {
      // ASSERT ends the test here, because a refused address has no value for the comparison that
      // follows.
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), c.refusal) << c.in;
    }
  }
}

TEST(DeviceKeyRecord, WritesAndReadsForgivingly) {
  ParsedKey key{KeyKind::Rotating, SecretString("r\"1"), "https://ядро.kz"};
  EXPECT_EQ(serialize_device_key_record(key).reveal(),
            "{\"v\":2,\"server\":\"https://ядро.kz\",\"refresh\":\"r\\\"1\"}");
  EXPECT_EQ(serialize_device_key_record({KeyKind::Legacy, SecretString("t"), "https://a"}).reveal(),
            "{\"v\":2,\"server\":\"https://a\",\"legacy\":\"t\"}");

  struct Case {
    const char* text;
    // nullopt means that no key may come out; the token and server columns are then not looked at.
    std::optional<KeyKind> kind;
    const char* token;
    const char* server;
  };
  // The version need not be 2: 7 passes, while 300, -1 and 2.5 lose the whole record. An unknown
  // field is ignored, but a repeated field or text after the closing brace is not. With both
  // tokens present the refresh token wins; an empty one counts as missing, so the legacy token is
  // taken instead.
  const Case cases[] = {
      {"", std::nullopt, "", ""},
      {"   ", std::nullopt, "", ""},
      {"{}", std::nullopt, "", ""},
      {R"({"v":2})", std::nullopt, "", ""},
      {R"({"v":300,"server":"https://a","refresh":"r"})", std::nullopt, "", ""},
      {R"({"v":-1,"server":"https://a","refresh":"r"})", std::nullopt, "", ""},
      {R"({"v":2.5,"server":"https://a","refresh":"r"})", std::nullopt, "", ""},
      {R"({"v":2,"server":"https://a","refresh":"r"},)", std::nullopt, "", ""},
      {R"({"v":2,"server":"https://a","refresh":"r","refresh":"s"})", std::nullopt, "", ""},
      {R"({"v":2,"server":"http://a","refresh":"r"})", std::nullopt, "", ""},
      {R"({"v":7,"other":1,"server":"  https://a/ ","refresh":"r"})", KeyKind::Rotating, "r",
       "https://a"},
      {R"({"v":2,"server":"https://a","refresh":"r","legacy":"l"})", KeyKind::Rotating, "r",
       "https://a"},
      {R"({"v":2,"server":"https://a","refresh":"","legacy":"l"})", KeyKind::Legacy, "l",
       "https://a"},
      {R"({"v":2,"server":"https://a","refresh":null,"legacy":null})", std::nullopt, "", ""},
      {"  bare-token  ", KeyKind::Legacy, "bare-token", "https://configured"},
  };
  for (const auto& c : cases) {
    // The configured address ends in "/" on purpose: the bare-token case expects it back without
    // the slash, so it must pass through the same normalization as a stored one.
    auto parsed = parse_device_key_record(c.text, std::string("https://configured/"));
    if (!c.kind) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->kind, *c.kind) << c.text;
    EXPECT_EQ(parsed->token.reveal(), c.token) << c.text;
    EXPECT_EQ(parsed->server, c.server) << c.text;
  }
  // A bare token carries no server of its own, so it is unusable without a configured address or
  // with one that is refused.
  EXPECT_FALSE(parse_device_key_record("bare-token", std::nullopt).has_value());
  EXPECT_FALSE(parse_device_key_record("bare-token", std::string("http://a")).has_value());
}

TEST(KeyAnswer, ReadsTheAnswerRules) {
  // "token" and "accessToken" name the same value, so giving both is refused just like giving one
  // of them twice.
  auto both = deserialize_key_answer(R"({"token":"a","accessToken":"b"})");
  EXPECT_FALSE(both.has_value());
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":"a","accessToken":"b"})").has_value());
  auto only_token = deserialize_key_answer(R"({"token":"a","x":1})");
  ASSERT_TRUE(only_token.has_value());
  EXPECT_EQ(only_token->access_token.reveal(), "a");
  EXPECT_FALSE(only_token->refresh_token.has_value());
  // The lifetime must be a JSON integer: neither a fraction nor a number in quotes is converted,
  // and the whole answer is lost.
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":"a","accessExpiresInSec":1.5})"));
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":"a","accessExpiresInSec":"60"})"));
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":null})"));
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":"a","refreshToken":5})"));
  EXPECT_FALSE(deserialize_key_answer(R"({"accessToken":"a"} x)"));
  // An explicit null for an optional field reads as absent, unlike the null access token above,
  // which is refused.
  auto full =
      deserialize_key_answer(R"({"accessToken":"a","refreshToken":null,"accessExpiresInSec":60})");
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->refresh_token.has_value());
  EXPECT_EQ(full->access_expires_in_sec, 60);
  // In the array form position decides: access token, refresh token, lifetime. An unset value
  // still needs its null, so two elements are refused.
  auto array = key_answer_from_value(Json::parse(R"(["a","r",null])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->refresh_token->reveal(), "r");
  EXPECT_FALSE(key_answer_from_value(Json::parse(R"(["a","r"])")));
}

}  // namespace
}  // namespace till::net
