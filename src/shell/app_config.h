// The application's fixed configuration (identity, the main window, the content security policies,
// the page's command authority) and the application context built from it at start-up. Built once
// on the context thread; afterwards only read, from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/assets.h"

namespace till::shell {

inline constexpr std::string_view kProductName = "Velmor Касса";
inline constexpr std::string_view kExecutableName = "tillora";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "kz.velmor.revor";
inline constexpr std::string_view kDescription = "Velmor Касса: the till app on the location's PC";

// The page's own origin: the embedded assets under the "app" scheme.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kPhotoScheme = "photo";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";
// The development server's origin (the development URL without its closing slash).
inline constexpr std::string_view kDevelopmentOrigin =
    kDevelopmentUrl.substr(0, kDevelopmentUrl.size() - 1);

inline constexpr std::string_view kProductionCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "photo: http://photo.localhost; font-src 'self' data:; connect-src 'self' ipc: "
    "http://ipc.localhost https:; media-src 'self'; worker-src 'none'; object-src 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";

inline constexpr std::string_view kDevelopmentCsp =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: photo: http://photo.localhost http://localhost:* "
    "http://127.0.0.1:*; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "https: http://localhost:* http://127.0.0.1:* http://[::1]:* ws://localhost:* "
    "ws://127.0.0.1:*; object-src 'none'; frame-src 'none'; base-uri 'self'";

// Where a build's page comes from. The released program (tillora) shows the embedded assets under
// the production policy; the development build (tillora-dev) shows the development server's page at
// kDevelopmentUrl under the development policy, and its command channel also accepts that origin.
enum class BuildKind { release, development };

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title{kProductName};
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 680;
  bool centered = true;
  bool visible = false;
};

// The window on a screen whose usable area (the monitor less its panels) is `area_width` x
// `area_height`: the size and the minimum size each cut to that area, so that a screen smaller
// than the default size shows the whole window, its controls included. An area that is not known
// (0 or less) leaves the window as configured.
WindowConfig fitted_to_area(WindowConfig window, int area_width, int area_height);

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};
std::optional<SemVer> parse_semver(std::string_view text);

// Service commands ("plugin:<service>|<command>") the page may call, and from where.
class CommandAuthority {
 public:
  explicit CommandAuthority(BuildKind build = BuildKind::release);
  // Empty when the call may go ahead; otherwise the refusal text.
  std::optional<std::string> check(std::string_view key, std::string_view window_label,
                                   std::string_view page_uri) const;
  const std::set<std::string, std::less<>>& keys() const { return keys_; }

 private:
  std::set<std::string, std::less<>> keys_;
  BuildKind build_;
};

struct AppContext {
  BuildKind build = BuildKind::release;
  std::string product_name{kProductName};
  std::string version{kVersion};
  SemVer semver;
  std::string identifier{kIdentifier};
  WindowConfig window;
  std::string production_csp{kProductionCsp};
  std::string development_csp{kDevelopmentCsp};
  std::set<std::string> csp_exempt{"style-src"};
  std::unique_ptr<AssetProvider> assets;
  // The program's own icon (PNG bytes built into the executable) for the window and the tray;
  // absent when the build carries none or the bytes are not a PNG image.
  std::optional<std::string_view> default_window_icon;
  CommandAuthority authority;
  // The content security policy sent with an HTML document: the production policy with the
  // document's script hashes added to script-src (exempt directives are sent as configured).
  std::string csp_for_document(std::string_view path) const;
  // True when uri is a document of this build's page (see is_page_document).
  bool accepts_page(std::string_view uri) const;
  // The address the window starts at: the window's page under the build's page origin, or
  // start_path (an absolute path) under that origin when one is given.
  std::string start_address(std::string_view start_path = {}) const;
  // The policy the web view applies itself to every page it loads: none in the released program
  // (the shell sends the production policy with each embedded document), the development policy in
  // a development build (the development server's documents carry none of ours).
  const std::string* view_policy() const;
};

// Builds the context from the page's asset description and the program's icon (PNG bytes; empty for
// none). Fails only when a constant does not parse: an unusable icon only leaves the context
// without a default window icon.
Result<std::unique_ptr<AppContext>> build_app_context(AssetDescription assets,
                                                      std::string_view icon_png = {},
                                                      BuildKind build = BuildKind::release);

// Adds hash sources to one directive of a policy; a policy without that directive is unchanged.
std::string add_to_directive(std::string_view policy, std::string_view directive,
                             const std::vector<std::string>& sources);

// True when uri is a document of the page's own origin (app://localhost/...).
bool is_app_document(std::string_view uri);

// True when uri is a document of a page the build shows: the embedded page in every build, and in a
// development build also the development server's (http://localhost:1420/...), nothing else.
bool is_page_document(BuildKind build, std::string_view uri);

}  // namespace till::shell
