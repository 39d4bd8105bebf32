// The CUPS state tables, and (label integration) the spooler layer against the private cupsd
// that scripts/with-services starts, with raw queues that point at loopback listeners.
#include "platform/spooler/spooler.h"

#include <gtest/gtest.h>

namespace till {
namespace {

// Rows with two flags pin the priority: each expects the text of the flag tested earlier, so
// swapping those tests fails here. Rows with one flag show that different flags can share a text,
// such as the four that mean offline.
TEST(SpoolerTables, ProblemTextsFirstMatchWins) {
  struct Case {
    std::uint32_t status;
    std::uint32_t attributes;
    const char* text;  // nullptr: no problem
  };
  const Case cases[] = {
      {kStatusPaperOut | kStatusPaused, 0, "нет бумаги"},
      {kStatusPaperJam | kStatusDoorOpen, 0, "замяло бумагу"},
      {kStatusDoorOpen | kStatusPaperProblem, 0, "открыта крышка"},
      {kStatusPaperProblem | kStatusOffline, 0, "проблема с бумагой"},
      {kStatusOffline, 0, "принтер выключен или не подключён"},
      {kStatusNotAvailable, 0, "принтер выключен или не подключён"},
      {kStatusServerOffline, 0, "принтер выключен или не подключён"},
      {0, kAttributeWorkOffline, "принтер выключен или не подключён"},
      {kStatusPaused | kStatusError, 0, "очередь печати приостановлена в системе"},
      {kStatusError, 0, "принтер сообщает об ошибке"},
      {kStatusUserIntervention, 0, "принтер сообщает об ошибке"},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto p = describe_printer_problem(c.status, c.attributes);
    // The null case is kept apart because a null pointer must not be compared as a string.
    if (c.text == nullptr) {
      EXPECT_FALSE(p.has_value());
    } else {
      EXPECT_EQ(p, c.text);
    }
  }
}

// Runs both steps together, from CUPS values to the text. State 5 without reasons shows that the
// state alone marks a pause; "media-empty-error" with "paused" gives 0x11 and the paper text;
// "toner-low-error" is in no table row and falls back to the general error.
TEST(SpoolerTables, CupsStatesAsProblems) {
  struct Case {
    int state;
    std::vector<std::string> reasons;
    bool accepting;
    const char* text;
  };
  const Case cases[] = {
      {3, {"none"}, true, nullptr},
      {4, {"media-low-report"}, true, nullptr},
      {5, {"paused"}, true, "очередь печати приостановлена в системе"},
      {5, {}, true, "очередь печати приостановлена в системе"},
      {3, {"media-empty-error", "paused"}, true, "нет бумаги"},
      {3, {"media-needed"}, true, "нет бумаги"},
      {3, {"media-jam-error"}, true, "замяло бумагу"},
      {3, {"cover-open-warning"}, true, "открыта крышка"},
      {3, {"input-tray-missing-error"}, true, "проблема с бумагой"},
      {3, {"offline-report"}, true, "принтер выключен или не подключён"},
      {3, {"shutdown"}, true, "принтер выключен или не подключён"},
      {3, {}, false, "принтер выключен или не подключён"},
      {3, {"toner-low-error"}, true, "принтер сообщает об ошибке"},
  };
  for (const auto& c : cases) {
    PrinterFlags f = cups_printer_flags(c.state, c.reasons, c.accepting);
    auto p = describe_printer_problem(f.status, f.attributes);
    if (c.text == nullptr) {
      // The message reads *p only when the check fails, which is exactly when p holds a value.
      EXPECT_FALSE(p.has_value()) << *p;
    } else {
      EXPECT_EQ(p, c.text);
    }
  }
}

// Plain numbers instead of the CUPS constants pin the protocol values themselves. 3 to 6 are still
// in the queue, and 0 lies outside the range and must not pass for a finished job.
TEST(SpoolerTables, OnlyACompletedJobPrinted) {
  EXPECT_EQ(spool_job_state_from_ipp(3), SpoolJobState::Pending);
  EXPECT_EQ(spool_job_state_from_ipp(4), SpoolJobState::Pending);
  EXPECT_EQ(spool_job_state_from_ipp(5), SpoolJobState::Pending);
  EXPECT_EQ(spool_job_state_from_ipp(6), SpoolJobState::Pending);
  EXPECT_EQ(spool_job_state_from_ipp(7), SpoolJobState::Cancelled);
  EXPECT_EQ(spool_job_state_from_ipp(8), SpoolJobState::Aborted);
  EXPECT_EQ(spool_job_state_from_ipp(9), SpoolJobState::Completed);
  EXPECT_EQ(spool_job_state_from_ipp(0), SpoolJobState::Unknown);
}

// Two spaces trim to an empty name, which is refused before the first CUPS call, so this test
// needs no running daemon.
TEST(SpoolerTables, BlankNameFailsAtOnce) {
  EXPECT_EQ(spool_raw_job("  ", "x", "doc").error(), "не выбран принтер системы");
}

}  // namespace
}  // namespace till
