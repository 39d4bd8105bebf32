// Test helpers of the reducer tests: JSON from literal text and the canonical text of a view.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "reducer/replay_op.h"

namespace till::reducer::testing {

inline json::Json J(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? std::move(parsed).value() : json::Json();
}

inline std::string text_of(const json::Json& v) { return json::write_canonical(v); }

inline std::string text_of(const std::optional<json::Json>& v) {
  return v ? json::write_canonical(*v) : "<no view>";
}

inline ReplayOp op(std::string kind, std::string_view payload, std::string_view display = "{}",
                   std::int64_t client_time = 0) {
  return ReplayOp{std::move(kind), J(payload), J(display), client_time};
}

}  // namespace till::reducer::testing
