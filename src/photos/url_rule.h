// The address rule of photo downloads. A photo URL is parsed as a browser does (the WHATWG URL
// rules for http and https: backslashes as slashes, the last "@" ends the user information, hosts
// lower-cased and IDNA-encoded, IPv4 in any number form, default ports dropped), and the download
// is sent to the parser's serialisation without user information, never to the raw text, so the
// host checked is the host connected. Inward addresses (loopback, private, link-local,
// unique-local, shared 100.64/10, unspecified, multicast, broadcast) are refused twice: written in
// the URL (and "localhost"), before anything is sent, so that no proxy fetches them from inside
// the cafe's network; and at the moment of connecting directly, so that names that resolve inward
// are refused too. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace till::photos {

inline constexpr std::size_t kMaxUrlBytes = 2000;

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // serialised: a domain, an IPv4 dotted quad or "[v6]"
  std::string href;    // the serialisation without user information and fragment
  std::string origin;  // scheme, "://", host and the port when not the default one
};

// Parses an absolute http or https URL; nothing when it does not parse or has another scheme.
std::optional<ParsedUrl> parse_web_url(std::string_view url);

// The queueing rule: at most 2000 bytes; https with a host; http only with local_hosts and a
// host "localhost", "127.0.0.1" or "[::1]".
bool is_allowed_photo_url(std::string_view url, bool local_hosts);

// True when a download may connect to this address; loopback addresses pass only with
// allow_loopback (end-to-end and integration runs).
bool is_public_peer(const sockaddr* address, bool allow_loopback);

// True when a download may be sent towards this host (as ParsedUrl::host serialises it), whichever
// way it goes: a literal address as is_public_peer says; "localhost" and the names below it
// (loopback to every resolver) only with allow_loopback; any other name: a proxy resolves it
// itself, and a direct download checks the address the name resolves to with is_public_peer.
bool is_public_host(std::string_view host, bool allow_loopback);

}  // namespace till::photos
