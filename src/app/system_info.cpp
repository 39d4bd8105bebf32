/*
 * Collects machine facts through a SystemProbe, whose functions can be replaced one by one, and
 * cleans the texts before they reach the record. gather_system_info calls the sources, joins the
 * kernel release with the name parsed out of os-release, and leaves a fact empty when its source
 * gives nothing. to_json then writes each empty fact as null, so the set of keys stays the same.
 */
#include "app/system_info.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "core/utf8.h"

namespace till::app {

namespace {

json::OrderedJson opt_text(const std::optional<std::string>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson();
}

// An empty file yields an empty string, not nullopt, so for os-release it counts as found and the
// second path is not tried.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// The ranges are spelled out so the result does not depend on the locale, as isalnum would.
bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '_' || c == '(' || c == ')' || c == '+' || c == '-';
}

}  // namespace

json::OrderedJson SystemInfo::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["webview"] = opt_text(webview);
  o["webviewVersion"] = opt_text(webview_version);
  o["os"] = opt_text(os);
  o["osVersion"] = opt_text(os_version);
  o["cores"] = cores ? json::OrderedJson(*cores) : json::OrderedJson();
  o["memoryMb"] = memory_mb ? json::OrderedJson(*memory_mb) : json::OrderedJson();
  return o;
}

std::optional<std::string> clean_info_text(std::string_view text, std::size_t limit) {
  std::string trimmed = trim_white_space(text);
  std::string out;
  // Only ASCII survives, so walking bytes is the same as walking characters: every byte of a
  // multi-byte character is above 0x7F and dropped.
  for (char c : trimmed) {
    if (out.size() >= limit) break;
    if (kept(c)) out.push_back(c);
  }
  // Dropping characters can expose a space that was inside the text: "Дебиан 12" leaves " 12"
  // here, which becomes "12".
  out = trim_white_space(out);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  // The bound is inclusive because pos may equal the size after a final newline, or for an empty
  // text; that pass sees an empty line. Without a further newline pos becomes size + 1, which ends
  // the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == text.npos ? text.npos : end - pos);
    pos = end == text.npos ? text.size() + 1 : end + 1;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    // The key must stand at the very start of the line, so commented or indented assignments are
    // passed over.
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view raw = line.substr(kKey.size());
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t'))
      raw.remove_suffix(1);
    std::string value;
    // A quoted value ends at the matching quote and whatever follows is ignored; without a closing
    // quote the rest of the line is taken. Backslash escapes count only inside double quotes, and
    // a backslash that ends the line is kept as it is.
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == quote) break;
        if (c == '\\' && quote == '"' && i + 1 < raw.size()) c = raw[++i];
        value.push_back(c);
      }
    } else {
      value = std::string(raw);
    }
    found = value;  // the last assignment wins, as in a shell
  }
  return found;
}

SystemProbe linux_system_probe(std::function<std::optional<std::string>()> webview_version) {
  SystemProbe p;
  p.webview_version = std::move(webview_version);
  p.kernel_release = []() -> std::optional<std::string> {
    struct utsname u {};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.release);
  };
  p.os_release = []() -> std::optional<std::string> {
    if (auto t = read_file("/etc/os-release")) return t;
    return read_file("/usr/lib/os-release");
  };
  p.cores = []() -> std::optional<std::uint32_t> {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    int n = CPU_COUNT(&set);
    if (n <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  };
  p.total_memory_bytes = []() -> std::optional<std::uint64_t> {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return std::nullopt;
    // totalram counts blocks of mem_unit bytes. The 128-bit product cannot overflow, and a total
    // beyond 64 bits is capped.
    unsigned __int128 total = static_cast<unsigned __int128>(si.totalram) * si.mem_unit;
    if (total > UINT64_MAX) return UINT64_MAX;
    return static_cast<std::uint64_t>(total);
  };
  return p;
}

SystemInfo gather_system_info(const SystemProbe& probe) {
  SystemInfo info;
  info.webview = "WebKitGTK";
  // Calling an empty std::function throws, so each source is tested before use.
  if (probe.webview_version) {
    if (auto v = probe.webview_version()) info.webview_version = clean_info_text(*v, 40);
  }
  info.os = clean_info_text("linux", 40);
  std::optional<std::string> release = probe.kernel_release ? probe.kernel_release() : std::nullopt;
  if (release) {
    std::string text = *release;
    std::optional<std::string> os_release = probe.os_release ? probe.os_release() : std::nullopt;
    if (os_release) {
      if (auto pretty = os_release_pretty_name(*os_release)) text += " (" + *pretty + ")";
    }
    // Cleaning runs on the joined text, so the limit covers both parts: a 14-character release and
    // " (" leave 44 characters for the name, and a longer name loses its end and the closing
    // bracket.
    info.os_version = clean_info_text(text, 60);
  }
  if (probe.cores) info.cores = probe.cores();
  if (probe.total_memory_bytes) {
    if (auto bytes = probe.total_memory_bytes()) {
      // Rounds down to whole MiB: 16 GiB plus 12345 bytes gives 16384.
      std::uint64_t mb = *bytes >> 20;
      if (mb > 0) info.memory_mb = mb;
    }
  }
  return info;
}

}  // namespace till::app
