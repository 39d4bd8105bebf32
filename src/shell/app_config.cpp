/*
 * Builds the application context and answers what the shell later asks of it: the window's size
 * and start address, the policy for a document, and whether a page may call a service command.
 * build_app_context fills the context once, and the remaining functions only read it or work on
 * their arguments. The build kind, kept in both the context and its command authority, decides
 * whether the development server's page counts as the program's own; both go through
 * is_page_document, so they apply one rule.
 */
#include "shell/app_config.h"

#include <algorithm>
#include <charconv>

#include "shell/service_commands.h"

namespace till::shell {

// Width and height are cut independently. A 1280x800 window with minimum 1024x680 in a 1000x700
// area becomes 1000x700 with minimum 1000x680; cutting the minimum too keeps it from exceeding the
// size.
WindowConfig fitted_to_area(WindowConfig window, int area_width, int area_height) {
  if (area_width > 0) {
    window.width = std::min(window.width, area_width);
    window.min_width = std::min(window.min_width, area_width);
  }
  if (area_height > 0) {
    window.height = std::min(window.height, area_height);
    window.min_height = std::min(window.min_height, area_height);
  }
  return window;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Checked before from_chars, which would accept a minus sign for an int.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    // A leading zero is refused unless the part is just 0: "0.1.0" parses, "01.1.0" does not.
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // Also catches a number too large for int.
    if (ec != std::errc{}) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  // Nothing may follow the third number, so "1.0.0-rc" is refused.
  if (p != end) return std::nullopt;
  return v;
}

CommandAuthority::CommandAuthority(BuildKind build) : build_(build) {
  for (const ServiceCommand& c : service_commands()) keys_.insert(c.key);
}

std::optional<std::string> CommandAuthority::check(std::string_view key,
                                                   std::string_view window_label,
                                                   std::string_view page_uri) const {
  // All three conditions must hold; the refusal text is the same whichever one failed.
  if (keys_.count(key) != 0 && window_label == "main" && is_page_document(build_, page_uri))
    return std::nullopt;
  return "Command " + std::string(key) + " not allowed by ACL";
}

bool is_app_document(std::string_view uri) {
  constexpr std::string_view prefix = "app://localhost/";
  return uri.substr(0, prefix.size()) == prefix;
}

bool is_page_document(BuildKind build, std::string_view uri) {
  return is_app_document(uri) || (build == BuildKind::development &&
                                  uri.substr(0, kDevelopmentUrl.size()) == kDevelopmentUrl);
}

std::string add_to_directive(std::string_view policy, std::string_view directive,
                             const std::vector<std::string>& sources) {
  if (sources.empty()) return std::string(policy);
  std::string out;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    std::size_t semi = policy.find(';', pos);
    if (semi == std::string_view::npos) semi = policy.size();
    std::string_view part = policy.substr(pos, semi - pos);
    out.append(part);
    std::string_view trimmed = part;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    // The whole name is compared, so "script-src-elem" does not match "script-src". New sources
    // land before the semicolon: "script-src 'self';" becomes "script-src 'self' X;".
    std::string_view name = trimmed.substr(0, trimmed.find(' '));
    if (name == directive)
      for (const auto& s : sources) out += " " + s;
    if (semi == policy.size()) break;
    out += ';';
    pos = semi + 1;
  }
  return out;
}

std::string AppContext::csp_for_document(std::string_view path) const {
  std::vector<std::string> hashes =
      assets ? assets->script_hashes(path) : std::vector<std::string>{};
  // style-src is exempt: it never gains a hash, so its 'unsafe-inline' keeps its effect.
  return add_to_directive(production_csp, "script-src", hashes);
}

bool AppContext::accepts_page(std::string_view uri) const { return is_page_document(build, uri); }

std::string AppContext::start_address(std::string_view start_path) const {
  if (build == BuildKind::development) {
    if (start_path.empty()) return std::string(kDevelopmentUrl);
    return std::string(kDevelopmentOrigin) + std::string(start_path);
  }
  // The path is joined without a separator, so start_path must bring its own leading slash.
  if (start_path.empty()) return std::string(kAppOrigin) + "/" + window.page;
  return std::string(kAppOrigin) + std::string(start_path);
}

const std::string* AppContext::view_policy() const {
  return build == BuildKind::development ? &development_csp : nullptr;
}

Result<std::unique_ptr<AppContext>> build_app_context(AssetDescription assets,
                                                      std::string_view icon_png, BuildKind build) {
  auto ctx = std::make_unique<AppContext>();
  ctx->build = build;
  ctx->authority = CommandAuthority(build);
  auto semver = parse_semver(ctx->version);
  if (!semver) return fail("the version text " + ctx->version + " is not a semantic version");
  ctx->semver = *semver;
  ctx->window.title = ctx->product_name;
  ctx->assets = std::make_unique<AssetProvider>(std::move(assets));
  constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  // Only a view is kept, so the icon bytes must outlive the context.
  if (icon_png.starts_with(kPngSignature)) ctx->default_window_icon = icon_png;
  return ctx;
}

}  // namespace till::shell
