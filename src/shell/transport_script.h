// The page-side transport of the command bridge, injected into the top frame of the page before any
// page script runs. Two scripts: the page world's window.__till (invoke, invokeRaw, listen,
// channel) and a relay that lives in an isolated script world, the only place the native message
// handler exists, so that only the top frame's document can post commands. Constant texts.
#pragma once

#include <string>
#include <string_view>

namespace till::shell {

// Name of the isolated script world and of the script message handler.
inline constexpr std::string_view kBridgeWorld = "till-bridge";
inline constexpr std::string_view kMessageHandler = "till";
// Path under the app origin that takes raw-body commands (POST).
inline constexpr std::string_view kRawCommandPrefix = "/__ipc/";

// The page world's script; it sets up window.__till in a document of the app origin, or of
// also_origin (an origin such as "http://localhost:1420") when one is given.
std::string page_transport_script(std::string_view also_origin = {});
std::string_view bridge_relay_script();

// A JavaScript string literal for text (JSON quoting, with U+2028 and U+2029 escaped too).
std::string js_string(std::string_view text);

}  // namespace till::shell
