// The process-wide log, till.log in the "logs" folder of the data folder. Every native part writes
// one-line entries through write_log; tokens and long digit runs are masked and line breaks folded
// before a line reaches the file. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace till {

enum class LogLevel { Info = 0, Warn = 1, Error = 2 };

// Starts the log in data_folder/"logs"; a second call is ignored. Creates and writes nothing.
void init_applog(const std::filesystem::path& data_folder);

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

}  // namespace till
