/*
 * Appends formatted lines to a log file in a private folder, moves full files aside as numbered
 * copies and reads them back. The free functions reach one process-wide AppLog through an atomic
 * pointer that init_applog sets; until then writes are dropped. Appends and the whole-journal read
 * share one timed mutex, and file failures during an append lose the line instead of reaching the
 * caller. A terminate handler, once installed, records the failure before the process aborts.
 */
#include "applog/applog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "applog/private_folder.h"
#include "core/utf8.h"

namespace till {
namespace {

// Writes all of data to fd, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", path, std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved because close may change it before the message is built.
      int e = errno;
      ::close(fd);
      return fail(fmt::format("{}: {}", path, std::strerror(e)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Null until init_applog succeeds. The acquire loads pair with the exchange there, so a thread
// that sees the pointer also sees a fully built log. The log is not deleted once published, so a
// loaded pointer stays valid.
std::atomic<AppLog*> g_log{nullptr};

}  // namespace

AppLog::AppLog(std::filesystem::path folder, const Clock& clock, std::uint64_t size_limit,
               unsigned kept_copies)
    : folder_(std::move(folder)),
      clock_(clock),
      size_limit_(size_limit),
      kept_copies_(kept_copies) {}

// 0 is the live file till.log, 1 is till.log.1, and higher numbers are older copies.
std::string AppLog::file_path(unsigned n) const {
  std::string p = (folder_ / "till.log").string();
  if (n > 0) p += fmt::format(".{}", n);
  return p;
}

void AppLog::write(LogLevel level, std::string_view source, std::string_view message) {
  append_line(format_log_line(clock_.now_millis(), level, source, message));
}

// The caller must hold mu_. Renaming runs from the oldest copy down so that each target name is
// already free: with two copies, .2 is removed, .1 becomes .2 and till.log becomes .1. The
// opposite order would carry one file through all the names and overwrite the others. With zero
// copies the unlink removes the live file itself and the loop does not run.
void AppLog::roll_over_locked() {
  ::unlink(file_path(kept_copies_).c_str());
  for (unsigned n = kept_copies_; n >= 1; --n) {
    const std::string from = file_path(n - 1);
    if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), file_path(n).c_str());
  }
}

void AppLog::append_line(std::string_view line) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  append_line_locked(line);
}

// If the lock is not obtained in time, the line is dropped.
void AppLog::append_line_waiting_at_most(std::string_view line, std::chrono::milliseconds wait) {
  std::unique_lock<std::timed_mutex> lock(mu_, wait);
  if (lock.owns_lock()) append_line_locked(line);
}

// The caller must hold mu_. The file is opened and closed for each line, so no descriptor outlives
// a rollover and keeps writing to a renamed copy.
void AppLog::append_line_locked(std::string_view line) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  const std::string path = file_path(0);
  // Opening first checks the folder too: only a missing folder costs the extra creation step.
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ENOENT) {
    if (create_private_folders(folder_)) return;
    fd = ::open(path.c_str(), kFlags, 0600);
  }
  if (fd < 0) return;
  auto size_of = [](int f) -> std::optional<std::uint64_t> {
    struct stat st;
    if (::fstat(f, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  std::optional<std::uint64_t> size = size_of(fd);
  // The limit is inclusive: with a limit of 1000 and 900 bytes on disk, a line of 100 still fits
  // and one of 101 rolls over. A line longer than the limit is still written whole to the new
  // file.
  if (size.value_or(0) + line.size() > size_limit_) {
    ::close(fd);
    roll_over_locked();
    fd = ::open(path.c_str(), kFlags, 0600);
    if (fd < 0) return;
    // Measured again because the truncation below must cut back to the length of the newly opened
    // file, not the old one.
    size = size_of(fd);
  }
  // A line that does not fit whole (a full disk) is dropped, not left cut: the next line would
  // otherwise be glued to its remains.
  if (!write_all(fd, line) && size) (void)::ftruncate(fd, static_cast<off_t>(*size));
  ::close(fd);
}

// Takes no lock, which lets read_whole_journal call it while holding the non-recursive mu_. A
// single invalid byte sequence rejects the whole file.
Result<std::string> AppLog::read_file(unsigned n) const {
  auto text = read_whole_file(file_path(n));
  if (!text) return text;
  if (!is_valid_utf8(*text)) return fail(fmt::format("{}: not valid UTF-8", file_path(n)));
  return text;
}

std::string AppLog::read_whole_journal() {
  std::lock_guard<std::timed_mutex> lock(mu_);
  std::string all;
  // Goes from the oldest copy to the live file, so the text comes out in the order it was written.
  // The test precedes the decrement, so the unsigned counter still visits 0: with two copies it
  // takes 2, 1, 0. Files that cannot be read are skipped.
  for (unsigned n = kept_copies_ + 1; n-- > 0;) {
    if (auto text = read_file(n)) all += *text;
  }
  return all;
}

void init_applog(const std::filesystem::path& data_folder) {
  if (g_log.load(std::memory_order_acquire)) return;
  auto* log = new AppLog(data_folder / "logs");
  AppLog* expected = nullptr;
  // The first log set stays for the life of the process; a later one is discarded.
  if (!g_log.compare_exchange_strong(expected, log, std::memory_order_acq_rel)) delete log;
}

bool applog_started() { return g_log.load(std::memory_order_acquire) != nullptr; }

std::optional<std::filesystem::path> applog_folder() {
  if (auto* log = g_log.load(std::memory_order_acquire)) return log->folder();
  return std::nullopt;
}

void write_log(LogLevel level, std::string_view source, std::string_view message) {
  if (auto* log = g_log.load(std::memory_order_acquire)) log->write(level, source, message);
}

void log_write(std::string_view level, std::string_view source, std::string_view message) {
  write_log(log_level_from_text(level), source, message);
}

Result<std::string> read_log_file(unsigned n) {
  if (auto* log = g_log.load(std::memory_order_acquire)) return log->read_file(n);
  return fail("the log is not started");
}

std::string read_whole_journal() {
  if (auto* log = g_log.load(std::memory_order_acquire)) return log->read_whole_journal();
  return {};
}

void log_panic(std::string_view description) {
  if (auto* log = g_log.load(std::memory_order_acquire)) {
    // A thread that fails while it holds the log's lock must not wait for itself for ever.
    log->append_line_waiting_at_most(
        format_log_line(system_clock().now_millis(), LogLevel::Error, "panic", description),
        std::chrono::seconds(1));
  }
}

namespace {

std::terminate_handler g_previous_terminate = nullptr;

// Rethrowing the current exception is the way to reach its message; the pointer is null when
// terminate was called with no exception in flight.
void on_terminate() {
  std::string what = "terminate called without an active exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
      what = "an exception of an unknown type";
    }
  }
  // Linux limits thread names to 16 bytes including the terminator.
  char name[16] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  log_panic(fmt::format("thread '{}' failed: {}", name, what));
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers a missing or returning previous handler.
  std::abort();
}

}  // namespace

void install_log_panic() {
  // A second installation would store on_terminate as its own predecessor and make it call itself
  // endlessly.
  static std::once_flag once;
  std::call_once(once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace till
