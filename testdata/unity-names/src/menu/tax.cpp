// Compiles on its own, so its round() is nobody else's.
namespace menu {
namespace {
long round(long amount) { return amount; }
}  // namespace
long tax(long amount) { return round(amount) / 10; }
}  // namespace menu
