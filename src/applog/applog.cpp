#include "applog/applog.h"

// Placeholder until the log file lands: lines are dropped.
namespace till {
void init_applog(const std::filesystem::path&) {}
void write_log(LogLevel, std::string_view, std::string_view) {}
}  // namespace till
