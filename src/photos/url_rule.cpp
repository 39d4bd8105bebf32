#include "photos/url_rule.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace till::photos {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void percent_encode_into(std::string& out, std::string_view s, bool (*encode)(unsigned char)) {
  static const char* digits = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (encode(c)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool c0_or_high(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool path_set(unsigned char c) {
  return c0_or_high(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}
bool special_query_set(unsigned char c) {
  return c0_or_high(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFFFull) return std::nullopt;  // far beyond any valid part
  }
  return v;
}

// The labels of a host between its dots (an empty last label after a trailing dot included).
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> labels = split_dots(host);
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  std::string_view last = labels.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1];
  // The longest run of two or more zero groups is compressed (the first of equal runs).
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
         c == 0x7F;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::string ascii;
  bool plain = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (plain) {
    for (char c : domain) ascii.push_back(lower(c));
  } else {
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
      return std::nullopt;
    }
    for (const char* p = out; *p; ++p) ascii.push_back(lower(*p));
    idn2_free(out);
  }
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// Path segments with "." and ".." resolved, as the standard does for special schemes.
std::string serialise_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return "/";
  // path starts after the authority with "/" or "\\".
  std::size_t i = 1;
  auto is_dot = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_double_dot = [&](std::string_view s) {
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  while (true) {
    std::size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    std::string_view seg = path.substr(i, end - i);
    bool last = end >= path.size();
    if (is_double_dot(seg)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_dot(seg)) {
      if (last) out.emplace_back();
    } else {
      std::string enc;
      percent_encode_into(enc, seg, path_set);
      out.push_back(std::move(enc));
    }
    if (last) break;
    i = end + 1;
  }
  std::string s;
  for (const auto& seg : out) s += "/" + seg;
  return s.empty() ? "/" : s;
}

}  // namespace

std::optional<ParsedUrl> parse_web_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string url;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::size_t pos = colon + 1;
  while (pos < url.size() && (url[pos] == '/' || url[pos] == '\\')) ++pos;
  std::size_t auth_end = url.find_first_of("/\\?#", pos);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string_view authority = std::string_view(url).substr(pos, auth_end - pos);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);  // user information is neither sent nor kept
  }
  std::string_view host_text = authority;
  std::string port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = std::string(authority.substr(i + 1));
      break;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  std::string port;
  if (!port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
    std::size_t first = port_text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : port_text.substr(first);
    if (digits.size() > 5 || std::stoul(digits) > 65535) return std::nullopt;
    bool default_port =
        (scheme == "https" && digits == "443") || (scheme == "http" && digits == "80");
    if (!default_port) port = digits;
  }
  std::string_view rest = std::string_view(url).substr(auth_end);
  std::string_view fragmentless = rest.substr(0, rest.find('#'));
  auto q = fragmentless.find('?');
  std::string_view path = fragmentless.substr(0, q);
  ParsedUrl out;
  out.scheme = scheme;
  out.host = *host;
  out.origin = scheme + "://" + *host + (port.empty() ? "" : ":" + port);
  out.href = out.origin + serialise_path(path);
  if (q != std::string_view::npos) {
    out.href += "?";
    percent_encode_into(out.href, fragmentless.substr(q + 1), special_query_set);
  }
  return out;
}

bool is_allowed_photo_url(std::string_view url, bool local_hosts) {
  if (url.size() > kMaxUrlBytes) return false;
  auto parsed = parse_web_url(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return !parsed->host.empty();
  return local_hosts &&
         (parsed->host == "localhost" || parsed->host == "127.0.0.1" || parsed->host == "[::1]");
}

namespace {

bool public_v4(std::uint32_t a, bool allow_loopback) {
  auto in = [a](std::uint32_t net, int bits) {
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x7F000000, 8)) return allow_loopback;  // 127/8 loopback
  return !(in(0x00000000, 8) ||                  // 0/8 unspecified, "this network"
           in(0x0A000000, 8) ||                  // 10/8
           in(0xAC100000, 12) ||                 // 172.16/12
           in(0xC0A80000, 16) ||                 // 192.168/16
           in(0xA9FE0000, 16) ||                 // 169.254/16 link-local
           in(0x64400000, 10) ||                 // 100.64/10 shared address space
           in(0xE0000000, 4) ||                  // 224/4 multicast
           a == 0xFFFFFFFF);                     // broadcast
}

}  // namespace

bool is_public_peer(const sockaddr* address, bool allow_loopback) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return public_v4(ntohl(v4->sin_addr.s_addr), allow_loopback);
  }
  if (address->sa_family != AF_INET6) return false;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  const std::uint8_t* b = v6->sin6_addr.s6_addr;
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(b, b + 12, mapped)) {
    std::uint32_t a = (std::uint32_t{b[12]} << 24) | (b[13] << 16) | (b[14] << 8) | b[15];
    return public_v4(a, allow_loopback);
  }
  bool zero_prefix = std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && b[15] == 1) return allow_loopback;     // ::1
  if (zero_prefix && b[15] == 0) return false;              // ::
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10 link-local
  if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7 unique-local
  if (b[0] == 0xFF) return false;                           // ff00::/8 multicast
  return true;
}

bool is_public_host(std::string_view host, bool allow_loopback) {
  if (host.empty()) return false;
  sockaddr_storage address{};
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    std::string inside(host.substr(1, host.size() - 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, inside.c_str(), &v6->sin6_addr) != 1) return false;
    return is_public_peer(reinterpret_cast<sockaddr*>(&address), allow_loopback);
  }
  std::string text(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return is_public_peer(reinterpret_cast<sockaddr*>(&address), allow_loopback);
  }
  std::string_view name = host;
  if (name.back() == '.') name.remove_suffix(1);
  std::string lowered;
  for (char c : name) lowered.push_back(lower(c));
  if (lowered == "localhost" || lowered.ends_with(".localhost")) return allow_loopback;
  return true;
}

}  // namespace till::photos
