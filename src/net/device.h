// The device commands: pairing (device_pair), the pairing facts (device_status and the start-up
// read_boot_device_key) and unpairing (device_forget). Plain functions over the network state that
// block their caller: the command table runs them as tasks. Any thread but the window's.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "net/app_error.h"
#include "net/net_state.h"
#include "net/request.h"
#include "net/window_hooks.h"

namespace till::net {

struct DeviceStatus {
  bool paired = false;
  std::optional<std::string> server;
  std::optional<std::string> key;      // "legacy" or "rotating"
  std::optional<std::string> revoked;  // the revocation reason
};

// {"paired":..,"server":..,"key":..,"revoked":..} in this order.
std::string device_status_to_json(const DeviceStatus& status);

// Exchanges a pairing code for a device key at `server`; answers the server's answer with every
// token member taken out of its body.
Result<NetAnswer, AppError> device_pair(NetState& net, const WindowHooks& hooks,
                                        const std::string& server, const std::string& code);

Result<DeviceStatus, std::string> device_status(NetState& net);
Result<DeviceStatus, std::string> read_boot_device_key(NetState& net);

// Unpairs the till; success answers null to the window.
Status device_forget(NetState& net, const WindowHooks& hooks);

}  // namespace till::net
