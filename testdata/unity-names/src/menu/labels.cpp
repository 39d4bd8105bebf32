// A using-directive at namespace scope reaches every later file of the unit.
#include <string>
namespace menu {
using namespace std::string_literals;
std::string label() { return "round"s; }
}  // namespace menu
