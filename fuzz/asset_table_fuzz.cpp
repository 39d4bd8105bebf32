// The asset table's lookup when an entry's Brotli stream is damaged: the provider answers the
// whole file or nothing, never more than its limit, and never reads past the stream it was given.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/check.h"
#include "shell/assets.h"

using namespace till;
using namespace till::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's length, so a read past the stream is an address fault.
  std::unique_ptr<unsigned char[]> stream(new unsigned char[size ? size : 1]);
  if (size) std::memcpy(stream.get(), data, size);
  const std::vector<AssetEntry> table = {
      {"/assets/app.js", stream.get(), size, 0},
      {"/index.html", stream.get(), size, 0},
  };
  AssetProvider provider(AssetDescription{table, {}, {}});
  auto whole = provider.get("/index.html");
  FUZZ_CHECK(!provider.get("/index.htm").has_value(), "a path outside the table answered");
  auto limited = brotli_decompress(stream.get(), size, 4096);
  if (limited) {
    FUZZ_CHECK(limited->size() <= 4096, "more plain bytes than the limit");
    FUZZ_CHECK(whole && *whole == *limited, "the limit changed what a small file decodes to");
  } else if (whole) {
    FUZZ_CHECK(whole->size() > 4096, "a small file decodes only without a limit");
  }
  return 0;
}
