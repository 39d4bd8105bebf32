// SystemInfo: facts about the machine the till runs on (web view engine and version, operating
// system, processors available to the process, physical memory), gathered fresh on every request
// and never cached. Gathering never fails: a fact that cannot be read is absent (null in JSON).
// Pure apart from the probe's system calls; any thread may call these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace till::app {

struct SystemInfo {
  std::optional<std::string> webview;
  std::optional<std::string> webview_version;
  std::optional<std::string> os;
  std::optional<std::string> os_version;
  std::optional<std::uint32_t> cores;
  std::optional<std::uint64_t> memory_mb;

  // {"webview","webviewVersion","os","osVersion","cores","memoryMb"}, absent values as null.
  json::OrderedJson to_json() const;
};

// Where the facts come from; the Linux probe reads the real machine, tests put in their own.
struct SystemProbe {
  // The web view engine's version text (the shell's WebKitGTK version), or nothing.
  std::function<std::optional<std::string>()> webview_version;
  // The kernel release (uname), or nothing.
  std::function<std::optional<std::string>()> kernel_release;
  // The text of os-release (/etc/os-release, else /usr/lib/os-release), or nothing.
  std::function<std::optional<std::string>()> os_release;
  // Processors in the process's affinity mask, or nothing.
  std::function<std::optional<std::uint32_t>()> cores;
  // Total physical memory in bytes, or nothing.
  std::function<std::optional<std::uint64_t>()> total_memory_bytes;
};

// The probe of this machine; webview_version is the shell's (nothing in headless runs).
SystemProbe linux_system_probe(std::function<std::optional<std::string>()> webview_version = {});

// Gathers the record: webview "WebKitGTK"; its version cleaned (limit 40); os "linux"; osVersion
// the kernel release followed by " (" PRETTY_NAME ")" when os-release names one, cleaned (limit
// 60), absent without a kernel release; cores; memoryMb = total bytes >> 20, absent when 0.
SystemInfo gather_system_info(const SystemProbe& probe);

// Cleaning of a fact's text: trim Unicode white space, keep only ASCII letters and digits and the
// characters space . _ ( ) + - up to `limit` kept characters, trim again; empty is absent.
std::optional<std::string> clean_info_text(std::string_view text, std::size_t limit);

// The value of PRETTY_NAME in an os-release text (quotes and backslash escapes removed), or
// nothing.
std::optional<std::string> os_release_pretty_name(std::string_view text);

}  // namespace till::app
