// The device key as stored in the credential store (DeviceKeyRecord), the server's key answer
// (KeyAnswer) and the server-address rule. Pure functions without state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"
#include "net/json_io.h"

namespace till::net {

enum class KeyKind { Legacy, Rotating };

// A stored key: the legacy token or the refresh token, and the server it belongs to.
struct ParsedKey {
  KeyKind kind = KeyKind::Rotating;
  SecretString token;
  std::string server;
};

// The answer of POST /device/pair and POST /device/token.
struct KeyAnswer {
  SecretString access_token;
  std::optional<SecretString> refresh_token;
  std::optional<std::int64_t> access_expires_in_sec;
};

// Trims, drops trailing "/" and checks the address: the address to use, or a refusal text
// ("Неверный адрес сервера", "Адрес сервера должен начинаться с https://").
Result<std::string> normalize_server_url(std::string_view address);

// {"v":2,"server":...,"refresh"|"legacy":...} as compact JSON.
SecretString serialize_device_key_record(const ParsedKey& key);

// The stored key, or nullopt when nothing usable is stored. A text that does not begin with "{"
// is a bare legacy token of the configured server.
std::optional<ParsedKey> parse_device_key_record(std::string_view text,
                                                 const std::optional<std::string>& configured);

// The key answer from its JSON text, or nullopt when it is unreadable.
std::optional<KeyAnswer> deserialize_key_answer(std::string_view text);
// The key answer from a parsed value (object, or an array of three), or nullopt.
std::optional<KeyAnswer> key_answer_from_value(const Json& value);

}  // namespace till::net
