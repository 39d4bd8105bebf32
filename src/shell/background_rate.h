// Keeps the page at full rate while nobody sees it. Closing the window only hides it and staff
// minimise it during service, while the till goes on printing and sending its outbox; the web
// engine slows a page it is not showing (its timers fire at most once a second, its CSS animations
// stand still, its process may be suppressed). These are the engine's features that do so, switched
// off in the settings the web view is created with. The view itself still reads as hidden while its
// window is hidden or minimised (document.visibilityState, no animation frames, nothing painted):
// the engine decides that from the window and offers no setting for it. A window covered by others
// is not hidden to it at all.
// Used by the shell on the main thread, once, before the view is made.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace till::shell {

// The identifiers of the engine's features that slow or stop a page that is not shown, switched
// off. The first three are on by default; the others are off by default and are named so that an
// engine which turns them on does not slow the till.
inline constexpr std::array<std::string_view, 7> kBackgroundSlowingFeatures = {
    "HiddenPageDOMTimerThrottling",                // timers of a hidden page fire once a second
    "HiddenPageCSSAnimationSuspension",            // CSS animations of a hidden page stand still
    "PageVisibilityBasedProcessSuppression",       // the web process of a hidden page is suppressed
    "HiddenPageDOMTimerThrottlingAutoIncreases",   // that once a second grows while hidden
    "ShouldDropNearSuspendedAssertionAfterDelay",  // a background web process suspends in full
    "RequiresPageVisibilityToPlayAudio",           // a hidden page plays no sound (the order ring)
    "InterruptAudioOnPageVisibilityChange",        // hiding a page interrupts its sound
};

// Switches each feature of kBackgroundSlowingFeatures off in `settings`. Answers the identifiers
// this engine does not list, which are left alone, and writes one warning naming them.
std::vector<std::string> keep_full_rate_in_background(WebKitSettings* settings);

}  // namespace till::shell
