// The tillora executable: hands control to run_app and exits with its code. The same file, built
// with TILL_DEVELOPMENT_BUILD defined, is the development build tillora-dev, which shows the
// development server's page; the released program has no way to do that.
#include "shell/run_app.h"

namespace {
#ifdef TILL_DEVELOPMENT_BUILD
constexpr auto kBuild = till::shell::BuildKind::development;
#else
constexpr auto kBuild = till::shell::BuildKind::release;
#endif
}  // namespace

int main(int argc, char** argv) { return till::shell::run_app(argc, argv, kBuild); }
