// Keeps round() to itself; names.cpp has a round() of its own with other parameters.
namespace menu {
namespace {
long round(long amount) { return amount / 100 * 100; }
}  // namespace
long price(long amount) { return round(amount); }
}  // namespace menu
