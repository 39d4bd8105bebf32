/*
 * Checks the decision rules, the time window of the buckets, the text and JSON forms, and the
 * locked state. The helpers build a machine and a bucket list as JSON text, so the cases go
 * through the real parser instead of handing over ready sums. Time is passed in as a constant,
 * which lets the window edges be tested to the millisecond.
 */
#include "app/lite.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace till::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

SystemInfo machine(std::optional<std::uint32_t> cores, std::optional<std::uint64_t> memory_mb) {
  SystemInfo s;
  s.cores = cores;
  s.memory_mb = memory_mb;
  return s;
}

// Doubled braces are fmt's escape for a literal brace. The keys must match those the parser looks
// up, or the whole list would sum to zero.
std::string bucket(std::int64_t at, std::uint64_t screens, std::uint64_t slow, std::uint64_t lng) {
  return fmt::format(R"({{"at":{},"screens":{},"slow":{},"long":{}}})", at, screens, slow, lng);
}

std::string list(std::initializer_list<std::string> buckets) {
  std::string out = "[";
  // The size exceeds 1 once something follows the opening bracket, so commas appear only between
  // buckets.
  for (const auto& b : buckets) out += (out.size() > 1 ? "," : "") + b;
  return out + "]";
}

// Many cases sit on either side of a limit. With 5 screens, 3 slow is more than 5 / 2 = 2 and
// turns the mode on; with 6 screens, 3 is not more than 3; with 4 screens the rule does not apply,
// however many are slow. Other cases satisfy two rules at once to pin their order.
TEST(LiteMode, DecidesByTheFirstRuleThatHolds) {
  const SystemInfo fast = machine(8, 16384);
  struct Case {
    const char* name;
    LiteMode mode;
    SystemInfo system;
    std::optional<std::string> perf;
    bool on;
    std::optional<LiteReason> reason;
  } cases[] = {
      {"on ignores the machine", LiteMode::On, fast, std::nullopt, true, LiteReason::Manual},
      {"off ignores the machine", LiteMode::Off, machine(1, 512), std::nullopt, false,
       std::nullopt},
      {"fast machine", LiteMode::Auto, fast, std::nullopt, false, std::nullopt},
      {"cores 2 beats low memory", LiteMode::Auto, machine(2, 1024), std::nullopt, true,
       LiteReason::Cores},
      {"cores 3, 4096 MiB", LiteMode::Auto, machine(3, 4096), std::nullopt, true,
       LiteReason::Memory},
      {"cores 3, 4097 MiB", LiteMode::Auto, machine(3, 4097), std::nullopt, false, std::nullopt},
      {"unknown cores and memory are skipped", LiteMode::Auto, machine(std::nullopt, std::nullopt),
       std::nullopt, false, std::nullopt},
      {"screens 5 slow 3", LiteMode::Auto, fast, list({bucket(kNow, 5, 3, 0)}), true,
       LiteReason::SlowScreens},
      {"screens 6 slow 3", LiteMode::Auto, fast, list({bucket(kNow, 6, 3, 0)}), false,
       std::nullopt},
      {"screens 4 slow 4", LiteMode::Auto, fast, list({bucket(kNow, 4, 4, 0)}), false,
       std::nullopt},
      {"sums over buckets", LiteMode::Auto, fast,
       list({bucket(kNow - 10, 3, 2, 0), bucket(kNow, 2, 1, 0)}), true, LiteReason::SlowScreens},
      {"long 20", LiteMode::Auto, fast, list({bucket(kNow, 0, 0, 20)}), false, std::nullopt},
      {"long 21", LiteMode::Auto, fast, list({bucket(kNow, 0, 0, 10), bucket(kNow, 0, 0, 11)}),
       true, LiteReason::LongTasks},
      {"slow screens before long tasks", LiteMode::Auto, fast, list({bucket(kNow, 5, 5, 50)}), true,
       LiteReason::SlowScreens},
      {"not a list of buckets", LiteMode::Auto, fast, std::string("{\"at\":1}"), false,
       std::nullopt},
      {"one bad bucket spoils the list", LiteMode::Auto, fast,
       list({bucket(kNow, 0, 0, 30), R"({"at":1,"screens":1,"slow":1})"}), false, std::nullopt},
      {"negative count spoils the list", LiteMode::Auto, fast,
       list({bucket(kNow, 0, 0, 30), R"({"at":1,"screens":-1,"slow":0,"long":0})"}), false,
       std::nullopt},
      {"not JSON", LiteMode::Auto, fast, std::string("lite"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view borrows the string held in the case table, which outlives the call.
    auto perf = c.perf ? std::optional<std::string_view>(*c.perf) : std::nullopt;
    LiteDecision d = decide_lite_mode(c.mode, c.system, perf, kNow);
    EXPECT_EQ(d.on, c.on);
    // The mode comes back as it was passed in: an Auto decision that turns on still reports Auto,
    // and only the on field changes.
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_EQ(d.reason, c.reason);
  }
}

// The lower edge is exclusive and the upper one inclusive: exactly one hour old is left out and
// one millisecond younger counts, while 60 000 ms ahead counts and 60 001 does not. The two
// extreme values must parse and still fall outside.
TEST(LiteMode, CountsBucketsOfTheLastHourAndTheNextMinute) {
  struct Case {
    std::int64_t at;
    bool counted;
  } cases[] = {
      {kNow - 3'600'000, false}, {kNow - 3'599'999, true}, {kNow, true},
      {kNow + 60'000, true},     {kNow + 60'001, false},   {INT64_MIN, false},
      {INT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    // Three different counts, so that a mix-up between the fields would show.
    std::string perf = list({bucket(c.at, 7, 3, 2)});
    PerfSums s = sum_recent_perf_buckets(perf, kNow);
    EXPECT_EQ(s.screens, c.counted ? 7u : 0u);
    EXPECT_EQ(s.slow, c.counted ? 3u : 0u);
    EXPECT_EQ(s.long_tasks, c.counted ? 2u : 0u);
  }
  EXPECT_EQ(sum_recent_perf_buckets(std::nullopt, kNow).screens, 0u);
  // Sums stay on the unsigned range instead of wrapping.
  std::string huge = list({bucket(kNow, UINT64_MAX, UINT64_MAX, 0), bucket(kNow, 5, 5, 0)});
  EXPECT_EQ(sum_recent_perf_buckets(huge, kNow).screens, UINT64_MAX);
  // A wrapped sum would be 4 screens and 4 slow, which fails the "more than 4 screens" rule and
  // leaves the mode off. Doubling the saturated slow count would wrap too, to UINT64_MAX - 1,
  // which is not above screens.
  EXPECT_TRUE(decide_lite_mode(LiteMode::Auto, machine(8, 8192), huge, kNow).on);
}

TEST(LiteMode, ModeTextIsExactAndJsonFormIsOrdered) {
  EXPECT_EQ(lite_mode_from_text("on"), LiteMode::On);
  EXPECT_EQ(lite_mode_from_text("off"), LiteMode::Off);
  // Neither case nor spaces are normalised, and "auto" has no branch of its own: it gets Auto the
  // same way as unknown text.
  for (auto t : {"ON", "auto", "", " on"}) EXPECT_EQ(lite_mode_from_text(t), LiteMode::Auto) << t;
  EXPECT_EQ(lite_mode_from_text(std::nullopt), LiteMode::Auto);

  // Comparing the whole text checks the order of the keys as well as their values.
  EXPECT_EQ(json::write_record(LiteDecision{true, LiteMode::On, LiteReason::Manual}.to_json()),
            R"({"on":true,"mode":"on","reason":"manual"})");
  EXPECT_EQ(json::write_record(LiteDecision{}.to_json()),
            R"({"on":false,"mode":"off","reason":null})");
  EXPECT_EQ(
      json::write_record(LiteDecision{true, LiteMode::Auto, LiteReason::SlowScreens}.to_json()),
      R"({"on":true,"mode":"auto","reason":"slowScreens"})");
  EXPECT_STREQ(lite_reason_text(LiteReason::LongTasks), "longTasks");
  EXPECT_STREQ(lite_reason_text(LiteReason::Cores), "cores");
  EXPECT_STREQ(lite_reason_text(LiteReason::Memory), "memory");
}

TEST(LiteNowState, StartsOffAndKeepsItsValueWhenPoisoned) {
  LiteNow now;
  auto first = now.load();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, LiteDecision{});
  LiteDecision on{true, LiteMode::On, LiteReason::Manual};
  // Stores something other than the starting value, so the next load proves that the store took
  // effect.
  EXPECT_TRUE(now.store(on));
  EXPECT_EQ(*now.load(), on);
  // Poisoning comes last because load and store both fail from here on, so the stored value can no
  // longer be read through load.
  now.mutex().poison();
  EXPECT_FALSE(now.store(LiteDecision{}));
  EXPECT_FALSE(now.load().ok());
}

}  // namespace
}  // namespace till::app
