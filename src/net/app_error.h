// AppError, the failure of the network commands and of every server call of the native services,
// and NetFailure, a classified transport failure. Plain values; any thread.
#pragma once

#include <string>

namespace till::net {

// The kinds of AppError; a contract with the sync engine and the window.
namespace kind {
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kDns = "dns";
inline constexpr const char* kTls = "tls";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kOther = "other";
inline constexpr const char* kNotPaired = "not_paired";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kStore = "store";
}  // namespace kind

struct AppError {
  std::string kind;
  std::string message;
  bool operator==(const AppError&) const = default;
};

// A transport failure as the HTTP client classified it; kind is one of the five transport kinds.
struct NetFailure {
  std::string message;
  std::string kind;
  AppError to_app_error() const { return AppError{kind, message}; }
};

// {"kind":...,"message":...} in that member order.
std::string app_error_to_json(const AppError& error);

}  // namespace till::net
