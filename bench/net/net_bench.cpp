// An authorised GET through the request pipeline (bearer choice under the key lock, header
// filtering, the shared connection cache, the answer read and decoded) against the floor of a bare
// libcurl GET with the same bearer to the same loopback server over TLS, in the same run. Prints
// the ratio pipeline / bare at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>

#include "bench/ratio_reporter.h"
#include "fake_cloud.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"

namespace {

using namespace till;

// One fake cloud, one pipeline state and one bearer, shared by both benchmarks so that they talk
// to the same server as the same device. Members are destroyed in reverse order, so this reference
// to the net state goes before the cloud does.
struct World {
  fake_cloud::FakeCloud cloud;
  std::shared_ptr<net::NetState> net;
  std::string bearer;

  World() {
    auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
    auto store = std::make_shared<credentials::CredentialStore>(backend);
    auto keys = std::make_shared<credentials::DeviceKeyStore>(store);
    std::string refresh = cloud.add_device();
    // The device's key record goes into the in-memory backend before the net state is built on
    // that store, and it carries the fake cloud's own base URL.
    backend->put(credentials::kTillService, credentials::kDeviceTokenEntry,
                 net::serialize_device_key_record(
                     {net::KeyKind::Rotating, SecretString(refresh), cloud.base_url()})
                     .reveal());
    net::NetOptions options;
    // The fake cloud's CA file lets TLS verification succeed; the bare GET is given the same file.
    options.http.extra_ca_file = cloud.ca_file();
    net = std::move(net::new_net_state(
                        keys, [] { return std::nullopt; }, "1.0.0", nullptr, options)
                        .value());
    // This GET must succeed first: the lines below read the access token from the key slot without
    // checking that it is there.
    if (!get()) std::abort();
    // The slot is read under key_lock, and the token's text is copied out for the bare GET's
    // header.
    std::lock_guard<std::mutex> lock(net->key_lock);
    bearer = net->slot.key->access_token->token.reveal();
  }

  bool get() {
    net::ServerRequest request;
    request.path = "/device/me";
    request.headers = {{"accept", "application/json"}};
    auto raw = net::send_device_request(*net, request);
    if (!raw) return false;
    auto answer = net::read_server_response(std::move(raw).value());
    return answer && answer->status == 200;
  }
};

World& world() {
  // Built on the first call. Both benchmarks call this before their loop, so the setup and its
  // first GET are never timed.
  static World w;
  return w;
}

// libcurl's write callback: it counts the bytes and drops them. It must return the full size *
// count, or libcurl ends the transfer with a write error.
size_t sink(char*, size_t size, size_t count, void* user) {
  *static_cast<size_t*>(user) += size * count;
  return size * count;
}

void BM_BareCurlGet(benchmark::State& state) {
  World& w = world();
  // One handle serves all iterations, so libcurl can reuse its connection instead of making a TLS
  // handshake for each GET.
  CURL* easy = curl_easy_init();
  std::string url = w.cloud.base_url() + "/device/me";
  // curl_slist_append copies the string, so the temporary may go. The list itself is not copied by
  // CURLOPT_HTTPHEADER and has to live until the last transfer, hence the free after the loop.
  curl_slist* headers = curl_slist_append(nullptr, ("authorization: Bearer " + w.bearer).c_str());
  headers = curl_slist_append(headers, "accept: application/json");
  size_t bytes = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, w.cloud.ca_file().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
  for (auto _ : state) {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("bare GET failed");
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) state.SkipWithError("bare GET not 200");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
// Wall time is used because a GET is largely waiting, which the CPU time of this thread would not
// show.
BENCHMARK(BM_BareCurlGet)->UseRealTime()->MinTime(2.0);

void BM_PipelineGet(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (!w.get()) state.SkipWithError("pipeline GET failed");
  }
}
BENCHMARK(BM_PipelineGet)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  till::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio can be asked for only after the run, which feeds the reporter; without a ratio no
  // line is printed.
  if (auto r = reporter.ratio("BM_PipelineGet", "BM_BareCurlGet")) {
    std::printf("ratio pipeline / bare libcurl GET: %.2f\n", *r);
  }
  benchmark::Shutdown();
  return 0;
}
