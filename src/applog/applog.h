// The process-wide log, till.log in the folder "logs" of the data folder, with three numbered
// copies (till.log.1 newest .. till.log.3 oldest) made when the file would pass 1 MiB. Every
// native part writes one-line entries through write_log; tokens and long digit runs are masked
// and line breaks folded before a line reaches the file. Started once by init_applog at start-up
// and kept for the life of the process. Any thread may call every function here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "applog/log_text.h"
#include "core/clock.h"
#include "core/result.h"

namespace till {

inline constexpr std::uint64_t kLogSizeLimit = 1'048'576;
inline constexpr unsigned kLogKeptCopies = 3;

// One log folder with its lock. The process-wide log is one of these; tests make their own.
class AppLog {
 public:
  explicit AppLog(std::filesystem::path folder, const Clock& clock = system_clock(),
                  std::uint64_t size_limit = kLogSizeLimit, unsigned kept_copies = kLogKeptCopies);
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Builds the line (time, level, source, masked message) outside the lock and appends it.
  void write(LogLevel level, std::string_view source, std::string_view message);

  // Under the lock: creates the folder, rolls the files over when the line would take till.log
  // past the limit, and appends the line. Failures drop the line silently.
  void append_line(std::string_view line);

  // The same, but gives up (dropping the line) when the lock is not free within wait; for the
  // fatal-error hook, whose thread may itself hold the lock.
  void append_line_waiting_at_most(std::string_view line, std::chrono::milliseconds wait);

  // One file whole: 0 is till.log, n >= 1 is till.log.n. Fails when missing, unreadable or not
  // valid UTF-8.
  Result<std::string> read_file(unsigned n) const;

  // Under the lock: till.log.3, .2, .1 and till.log joined, oldest first; unreadable files are
  // left out.
  std::string read_whole_journal();

 private:
  std::string file_path(unsigned n) const;
  void roll_over_locked();
  void append_line_locked(std::string_view line);

  std::filesystem::path folder_;
  const Clock& clock_;
  std::uint64_t size_limit_;
  unsigned kept_copies_;
  std::timed_mutex mu_;  // guards every file operation; nothing else is taken while it is held
};

// Starts the process-wide log in data_folder/"logs"; a second call is ignored. Creates and
// writes nothing.
void init_applog(const std::filesystem::path& data_folder);

// True once init_applog has run.
bool applog_started();

// The log folder (data folder joined with "logs"), or nothing before init_applog.
std::optional<std::filesystem::path> applog_folder();

// Appends one line; never reports a failure. Does nothing before init_applog.
void write_log(LogLevel level, std::string_view source, std::string_view message);

inline void log_info(std::string_view source, std::string_view message) {
  write_log(LogLevel::Info, source, message);
}
inline void log_warn(std::string_view source, std::string_view message) {
  write_log(LogLevel::Warn, source, message);
}
inline void log_error(std::string_view source, std::string_view message) {
  write_log(LogLevel::Error, source, message);
}

// Body of the command log_write: "warn" and "error" pick their levels, every other level text
// writes INFO; source and message pass unchanged. Never fails.
void log_write(std::string_view level, std::string_view source, std::string_view message);

// read_file / read_whole_journal of the process-wide log; before init_applog, a failure / "".
Result<std::string> read_log_file(unsigned n);
std::string read_whole_journal();

// Writes a fatal error's description at ERROR with source "panic" (when the log is started).
void log_panic(std::string_view description);

// Installs, once, a terminate handler that writes the failure (thread name and the exception's
// message) through log_panic and then calls the handler that was installed before it.
void install_log_panic();

}  // namespace till
