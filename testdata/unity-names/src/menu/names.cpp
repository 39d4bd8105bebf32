/*
 * Returns a copy of the given string through a file-local helper.
 */
#include <string>
namespace menu {
static std::string round(const std::string& s) { return s; }
std::string name(const std::string& s) { return round(s); }
}  // namespace menu
