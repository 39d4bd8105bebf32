#include "app/start_stages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applog/log_text.h"

namespace till::app {
namespace {

const std::string kAll =
    "start stages (length, [from..to] since the start): settings 1 ms [10..11], store open and "
    "schema 30 ms [11..41], keyring 50 ms [12..62], passes 2 ms [41..43], photo keys 0 ms "
    "[43..43], system information 4 ms [43..47], web process 200 ms [20..220], first commit 260 ms "
    "[20..280]; window shown at 400 ms";

struct Report {
  std::optional<StartStage> stage;  // none: the window shown at `end`
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

std::vector<Report> all_reports() {
  return {{StartStage::Settings, 1010, 1011},
          {StartStage::Store, 1011, 1041},
          {StartStage::Keyring, 1012, 1062},
          {StartStage::Passes, 1041, 1043},
          {StartStage::PhotoKeys, 1043, 1043},
          {StartStage::SystemInfo, 1043, 1047},
          {StartStage::WebProcess, 1020, 1220},
          {StartStage::FirstCommit, 1020, 1280},
          {std::nullopt, 0, 1400}};
}

// One line per start, whatever order the threads report in, written when the last report comes;
// a second report of a step or of the window does not change it.
TEST(StartStages, OneLineOnceEveryStepAndTheWindowReported) {
  struct Case {
    const char* name;
    std::vector<std::size_t> order;  // indices into all_reports()
  };
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"shown first", {8, 6, 7, 0, 1, 2, 3, 4, 5}},
      {"keyring last", {8, 0, 1, 3, 4, 5, 6, 7, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    StartStages stages(1000, [&](const std::string& l) { lines.push_back(l); });
    auto reports = all_reports();
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      EXPECT_TRUE(lines.empty()) << "written before the last report";
      const Report& r = reports[c.order[k]];
      if (r.stage)
        stages.record(*r.stage, r.begin, r.end);
      else
        stages.shown(r.end);
    }
    stages.record(StartStage::Keyring, 1000, 1999);
    stages.shown(1999);
    stages.flush();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], kAll);
  }
}

// A start whose page never loads still leaves its line when the window is shown anyway.
TEST(StartStages, FlushWritesWhatReported) {
  std::vector<std::string> lines;
  StartStages stages(1000, [&](const std::string& l) { lines.push_back(l); });
  stages.record(StartStage::Settings, 1010, 1011);
  stages.record(StartStage::Store, 1011, 1041);
  stages.flush();
  stages.flush();
  stages.shown(6000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "start stages (length, [from..to] since the start): settings 1 ms [10..11], store open "
            "and schema 30 ms [11..41], keyring -, passes -, photo keys -, system information -, "
            "web process -, first commit -; window not shown");
}

// The log masks long runs of digits as card numbers: the figures of a slow start must stay apart.
TEST(StartStages, SlowStartsKeepTheirFiguresThroughTheLogsMasking) {
  std::array<std::optional<StartStages::Span>, kStartStageCount> stages;
  stages.fill(StartStages::Span{12345, 1234567});
  const std::string line = StartStages::format(stages, 9876543);
  EXPECT_EQ(mask_log_text(line), line);
}

}  // namespace
}  // namespace till::app
