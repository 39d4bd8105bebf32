// The photo cache's costs against their floors, measured in the same run:
//  - save_photo of a 4000 x 3000 JPEG (decode, two resizes, two encodes, two writes, prune)
//    against a plain decode of the same JPEG;
//  - one "photo" scheme answer (key check, candidate read, signature, touch) against reading the
//    same file whole;
//  - photo_want of 2000 new URLs (rule, key, three stat calls each) against 6000 stat calls of
//    missing files.
// Prints each ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "photos/cache.h"
#include "photos/image.h"
#include "photos/photo_key.h"
#include "photos/scheme.h"
#include "photos/store.h"

namespace {

namespace fs = std::filesystem;
using till::photos::PhotoStore;

fs::path make_temp() {
  // mkdtemp fills in the X characters in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "photos-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A 4000 x 3000 photo-like JPEG: smooth gradients with some texture.
const std::string& big_jpeg() {
  // Encoded once, on the first call, and then shared. The benchmarks call this before they start
  // timing, so the encoding is not measured.
  static const std::string jpeg = [] {
    const std::uint32_t w = 4000, h = 3000;
    // The cast makes the product a size_t before it grows: 4000 * 3000 * 3 = 36 000 000 bytes.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // Rows follow each other with three bytes per pixel: x = 1, y = 2 starts at (2 * 4000 + 1)
        // * 3 = 24003.
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        // Scales x to a byte: x = 2000 gives 127 and the last column, 3999, gives 254, so the cast
        // loses nothing.
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>(y * 255 / h);
        // The texture changes per 16 x 16 block: x = 40, y = 20 gives 2 ^ 1 = 3. The mask keeps it
        // within 0 to 63.
        p[2] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) & 0x3F);
      }
    }
    return till::photos::encode_jpeg(rgb, w, h, 85).value();
  }();
  return jpeg;
}

// Seconds of a floor and of the work compared with it; zero means not measured.
struct Ratio {
  double floor_s = 0, measured_s = 0;
};
Ratio g_save, g_scheme, g_want;

// Runs f once and returns its wall time; each benchmark keeps its setup and clean-up outside f.
template <class F>
double seconds(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainDecode(benchmark::State& state) {
  const auto& jpeg = big_jpeg();
  for (auto _ : state) {
    // DoNotOptimize keeps the decode from being dropped as unused. Each iteration overwrites the
    // last figure, so the ratio rests on one pass.
    g_save.floor_s = seconds([&] { benchmark::DoNotOptimize(till::photos::decode_image(jpeg)); });
  }
  state.counters["bytes"] = static_cast<double>(jpeg.size());
}

void BM_SavePhoto(benchmark::State& state) {
  const auto& jpeg = big_jpeg();
  fs::path dir = make_temp();
  PhotoStore store(dir / "photos");
  const std::string key(32, 'a');
  for (auto _ : state) {
    g_save.measured_s = seconds([&] {
      if (!till::photos::save_photo(store, key, jpeg)) state.SkipWithError("save failed");
    });
  }
  fs::remove_all(dir);
}

constexpr int kAnswers = 2000;

void BM_ReadFile(benchmark::State& state) {
  fs::path dir = make_temp();
  PhotoStore store(dir);
  const std::string key(32, 'b');
  if (!till::photos::save_photo(store, key, big_jpeg())) state.SkipWithError("save failed");
  // The 480 file that save_photo wrote, the size that BM_SchemeAnswer asks for with "s=480", so
  // both sides handle the same picture.
  fs::path file = dir / (key + "-480");
  for (auto _ : state) {
    g_scheme.floor_s = seconds([&] {
      for (int i = 0; i < kAnswers; ++i) {
        int fd = ::open(file.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        // The size from fstat lets one read call ask for the whole file; allocating and zeroing
        // the buffer counts towards the floor.
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        benchmark::DoNotOptimize(::read(fd, bytes.data(), bytes.size()));
        ::close(fd);
      }
    });
  }
  fs::remove_all(dir);
}

void BM_SchemeAnswer(benchmark::State& state) {
  fs::path dir = make_temp();
  PhotoStore store(dir);
  const std::string key(32, 'b');
  // The photo is saved before the clock starts, so only the answers are timed.
  if (!till::photos::save_photo(store, key, big_jpeg())) state.SkipWithError("save failed");
  const std::string path = "/" + key;
  for (auto _ : state) {
    g_scheme.measured_s = seconds([&] {
      for (int i = 0; i < kAnswers; ++i) {
        auto r = till::photos::serve_photo_uri(&store, path, std::string_view("s=480"));
        benchmark::DoNotOptimize(r);
      }
    });
  }
  fs::remove_all(dir);
}

constexpr int kUrls = 2000;

void BM_StatMissing(benchmark::State& state) {
  fs::path dir = make_temp();
  std::vector<std::string> names;
  // Three names per URL, 6000 in all, each of 32 hex digits: i = 255 ends in "ff" after 30 zeros.
  // None is ever created, so every lstat below fails.
  for (int i = 0; i < kUrls * 3; ++i) names.push_back((dir / fmt::format("{:032x}", i)).string());
  for (auto _ : state) {
    g_want.floor_s = seconds([&] {
      struct stat st {};
      for (const auto& n : names) benchmark::DoNotOptimize(::lstat(n.c_str(), &st));
    });
  }
  fs::remove_all(dir);
}

void BM_PhotoWant(benchmark::State& state) {
  fs::path dir = make_temp();
  std::vector<std::string> urls;
  for (int i = 0; i < kUrls; ++i) {
    // The dish number makes each URL distinct, spread over 40 folders: i = 85 gives folder 5 and
    // dish-85. The check on the queue length relies on there being no duplicates.
    urls.push_back(fmt::format("https://cdn.example.kz/menu/{}/dish-{}.jpg?v=3", i % 40, i));
  }
  for (auto _ : state) {
    till::photos::PhotoCacheOptions o;
    // With no download threads nothing is taken off the queue, so it must hold exactly 2000 URLs
    // after want.
    o.download_threads = 0;
    // A new cache for every iteration, made outside the timed span, so that the URLs are new to
    // it.
    till::photos::PhotoCache cache(std::make_shared<PhotoStore>(dir / "photos"), o);
    g_want.measured_s = seconds([&] { cache.want(urls); });
    if (cache.queued() != static_cast<std::size_t>(kUrls)) state.SkipWithError("not all queued");
  }
  fs::remove_all(dir);
}

// Each one runs a single iteration; the small operations already repeat 2000 or 6000 times inside
// it.
BENCHMARK(BM_PlainDecode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePhoto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SchemeAnswer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatMissing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoWant)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void print(const char* what, const Ratio& r, const char* floor) {
  // A benchmark left out by a filter leaves its time at zero; its pair is then not printed, which
  // also avoids dividing by zero.
  if (r.floor_s <= 0 || r.measured_s <= 0) return;
  fmt::print("{}: {:.2f} ms; {}: {:.2f} ms; ratio {:.2f}\n", what, r.measured_s * 1e3, floor,
             r.floor_s * 1e3, r.measured_s / r.floor_s);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed only after the run, since the benchmarks fill the three pairs.
  print("save_photo 4000x3000", g_save, "plain decode");
  print("2000 scheme answers", g_scheme, "2000 whole-file reads");
  print("photo_want of 2000 new URLs", g_want, "6000 stat calls of missing files");
  return 0;
}
