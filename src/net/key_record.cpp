#include "net/key_record.h"

#include <cctype>

#include "core/utf8.h"
#include "net/texts.h"

namespace till::net {
namespace {

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// A host of a special URL, checked the way a URL parser refuses hosts.
bool host_is_valid(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case '#':
      case '%':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view address) {
  // Trimming and removing trailing "/" repeat until neither changes the text, so that a
  // normalised address normalises to itself: "https://host/a /" would otherwise keep a trailing
  // space, and a key stored with it would name another address once read back.
  std::string text = trim_white_space(address);
  for (;;) {
    const std::size_t length = text.size();
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.size() != length) text = trim_white_space(text);
    if (text.size() == length) break;
  }

  // Scheme.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return fail(texts::kBadServerUrl);
  }
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return fail(texts::kBadServerUrl);
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  if (scheme != "https" && scheme != "http") return fail(texts::kBadServerUrl);
  for (unsigned char c : text) {
    // Control characters and spaces inside the address do not make a usable URL.
    if (c < 0x20 || c == 0x7F) return fail(texts::kBadServerUrl);
  }
  if (text.find('?') != std::string::npos || text.find('#') != std::string::npos) {
    return fail(texts::kBadServerUrl);
  }

  // Authority of a special URL: after any run of "/" or "\", up to the next "/" or "\".
  std::size_t start = colon + 1;
  while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
  std::string_view authority = std::string_view(text).substr(start, end - start);

  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!userinfo.empty() && userinfo != ":") return fail(texts::kBadServerUrl);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || authority.find(']') < port_colon)) {
    std::string_view port = authority.substr(port_colon + 1);
    host = authority.substr(0, port_colon);
    if (port.size() > 5) return fail(texts::kBadServerUrl);
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail(texts::kBadServerUrl);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return fail(texts::kBadServerUrl);
  }
  if (!host_is_valid(host)) return fail(texts::kBadServerUrl);

  if (scheme == "http") return fail(texts::kNeedHttps);
  return text;
}

SecretString serialize_device_key_record(const ParsedKey& key) {
  std::string out = "{\"v\":2,\"server\":" + quote_json(key.server);
  out += key.kind == KeyKind::Rotating ? ",\"refresh\":" : ",\"legacy\":";
  out += quote_json(key.token.view());
  out += "}";
  return SecretString(std::move(out));
}

std::optional<ParsedKey> parse_device_key_record(std::string_view text,
                                                 const std::optional<std::string>& configured) {
  std::string trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() != '{') {
    if (!configured) return std::nullopt;
    auto server = normalize_server_url(*configured);
    if (!server) return std::nullopt;
    return ParsedKey{KeyKind::Legacy, SecretString(trimmed), std::move(server).value()};
  }
  auto parsed = parse_json(trimmed, /*refuse_duplicate_keys=*/true);
  SecretString wipe_trimmed(std::move(trimmed));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& obj = *parsed;
  auto v = obj.find("v");
  if (v == obj.end() || !v->is_number_integer()) return std::nullopt;
  auto version = v->get<std::int64_t>();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > 255) return std::nullopt;
  if (version < 0 || version > 255) return std::nullopt;
  auto server_member = obj.find("server");
  if (server_member == obj.end() || !server_member->is_string()) return std::nullopt;
  auto optional_text = [&](const char* name, bool& ok) -> std::optional<std::string> {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  bool ok = true;
  auto refresh = optional_text("refresh", ok);
  auto legacy = optional_text("legacy", ok);
  if (!ok) return std::nullopt;
  auto server = normalize_server_url(server_member->get<std::string>());
  if (!server) return std::nullopt;
  if (refresh && !refresh->empty()) {
    return ParsedKey{KeyKind::Rotating, SecretString(std::move(*refresh)),
                     std::move(server).value()};
  }
  if (legacy && !legacy->empty()) {
    return ParsedKey{KeyKind::Legacy, SecretString(std::move(*legacy)), std::move(server).value()};
  }
  return std::nullopt;
}

namespace {

std::optional<KeyAnswer> answer_from_parts(const Json* access, const Json* refresh,
                                           const Json* expires) {
  KeyAnswer answer;
  if (!access || !access->is_string()) return std::nullopt;
  answer.access_token = SecretString(access->get<std::string>());
  if (refresh && !refresh->is_null()) {
    if (!refresh->is_string()) return std::nullopt;
    answer.refresh_token = SecretString(refresh->get<std::string>());
  }
  if (expires && !expires->is_null()) {
    if (expires->is_number_unsigned()) {
      if (expires->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    } else if (!expires->is_number_integer()) {
      return std::nullopt;
    }
    answer.access_expires_in_sec = expires->get<std::int64_t>();
  }
  return answer;
}

}  // namespace

std::optional<KeyAnswer> key_answer_from_value(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    return answer_from_parts(&value[0], &value[1], &value[2]);
  }
  if (!value.is_object()) return std::nullopt;
  auto access = value.find("accessToken");
  auto token = value.find("token");
  if (access != value.end() && token != value.end()) return std::nullopt;
  const Json* access_member = access != value.end()  ? &*access
                              : token != value.end() ? &*token
                                                     : nullptr;
  auto refresh = value.find("refreshToken");
  auto expires = value.find("accessExpiresInSec");
  return answer_from_parts(access_member, refresh != value.end() ? &*refresh : nullptr,
                           expires != value.end() ? &*expires : nullptr);
}

std::optional<KeyAnswer> deserialize_key_answer(std::string_view text) {
  auto parsed = parse_json(text, /*refuse_duplicate_keys=*/true);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return key_answer_from_value(*parsed);
}

}  // namespace till::net
