// The device key as the credential store hands it back (a record of this or an earlier version,
// or a bare legacy token), the server's key answer and the server-address rule.
#include "core/utf8.h"
#include "fuzz/check.h"
#include "net/key_record.h"

using namespace till;
using namespace till::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // The address rule: normalising an accepted address again changes nothing.
  if (auto address = normalize_server_url(text); address) {
    auto again = normalize_server_url(*address);
    FUZZ_CHECK(again && *again == *address, "normalising an address twice changes it");
  }

  // A stored record: what is read writes back to a record that reads as the same key.
  for (const std::optional<std::string>& configured :
       {std::optional<std::string>(), std::optional<std::string>("https://till.example/")}) {
    auto key = parse_device_key_record(text, configured);
    if (!key) continue;
    FUZZ_CHECK(!key->token.reveal().empty(), "a key without a token");
    FUZZ_CHECK(normalize_server_url(key->server).ok(), "a key for a refused server address");
    // A bare token of ill-formed UTF-8 cannot be written as a record; it is never sent either
    // (the bearer check refuses it as a damaged key).
    if (!is_valid_utf8(key->token.reveal())) continue;
    auto stored = serialize_device_key_record(*key);
    auto back = parse_device_key_record(stored.reveal(), std::nullopt);
    FUZZ_CHECK(back.has_value(), "a key written back is not readable");
    FUZZ_CHECK(back->kind == key->kind && back->server == key->server &&
                   back->token.reveal() == key->token.reveal(),
               "a key written back reads as another key");
  }

  // The key answer: an access token always; a lifetime is a signed 64-bit count.
  if (auto answer = deserialize_key_answer(text); answer) {
    FUZZ_CHECK(is_valid_utf8(answer->access_token.reveal()), "a token of ill-formed UTF-8");
  }
  return 0;
}
