// The log files as an earlier version, another program or a power cut may leave them, read back
// by the log commands, and a new line appended over them. The first input byte picks the file
// (till.log or a numbered copy) and the line's source; the rest is the file. A file answers its
// bytes exactly when they are well-formed UTF-8; a written line is one well-formed line whatever
// the message holds, and it ends till.log after the write.
#include <filesystem>

#include "applog/applog.h"
#include "core/clock.h"
#include "core/utf8.h"
#include "fuzz/check.h"
#include "fuzz/temp_folder.h"

using namespace till;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned n = data[0] % (kLogKeptCopies + 1);
  const std::string_view content = fuzz::as_text(data + 1, size - 1);
  const fs::path folder = fuzz::temp_folder() / "logs";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  fuzz::write_bytes(folder / (n == 0 ? "till.log" : "till.log." + std::to_string(n)), content);

  static ManualClock clock{1'700'000'000'000};
  AppLog log(folder, clock, /*size_limit=*/512);
  const bool valid = is_valid_utf8(content);
  auto read = log.read_file(n);
  FUZZ_CHECK(read.ok() == valid,
             "a file answered despite ill-formed UTF-8, or refused though valid");
  if (read) FUZZ_CHECK(*read == content, "a file answered other bytes than it holds");
  FUZZ_CHECK(log.read_whole_journal() == (valid ? content : std::string_view()),
             "the journal differs from its one file");

  // The tail of the file as a message, as a page may send any text.
  const std::string_view message = content.substr(content.size() > 96 ? content.size() - 96 : 0);
  const std::string line =
      format_log_line(clock.now_millis(), LogLevel::Warn, content.substr(0, 8), message);
  FUZZ_CHECK(is_valid_utf8(line), "a log line of ill-formed UTF-8");
  FUZZ_CHECK(line.find('\n') == line.size() - 1, "a log line that is not one line");
  log.write(LogLevel::Warn, content.substr(0, 8), message);
  const std::string after = fuzz::read_bytes(folder / "till.log");
  FUZZ_CHECK(after.size() >= line.size() &&
                 after.compare(after.size() - line.size(), line.size(), line) == 0,
             "till.log does not end with the line just written");
  return 0;
}
