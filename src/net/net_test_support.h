// Shared fixture of the network tests: a fake cloud server over TLS with its own CA, an in-memory
// credential store, a hand-set clock and a network state wired to all three.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fake_cloud.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"

namespace till::net::testing {

// Member order matters: net is declared last and so destroyed first, while the clock, the mutex
// and the lists its callbacks use still exist.
struct NetFixture : ::testing::Test {
  fake_cloud::FakeCloud cloud;
  // Kept besides the store so that tests can inject faults and read the raw record underneath it.
  std::shared_ptr<credentials::MemoryCredentialBackend> backend =
      std::make_shared<credentials::MemoryCredentialBackend>();
  std::shared_ptr<credentials::CredentialStore> store =
      std::make_shared<credentials::CredentialStore>(backend);
  std::shared_ptr<credentials::DeviceKeyStore> keys =
      std::make_shared<credentials::DeviceKeyStore>(store);
  ManualClock clock{1'800'000'000'000, 1'000'000};
  // Guards revoked and outcomes, because the hooks run on whichever threads make requests.
  std::mutex mu;
  std::vector<std::string> revoked;
  std::vector<std::pair<std::string, ServerOutcome>> outcomes;
  std::optional<std::string> configured_server;
  std::shared_ptr<NetState> net;

  // The clock is passed by address, so advancing the fixture's clock moves time for the state too.
  // The extra CA lets the client accept the fake's certificate.
  NetOptions options() {
    NetOptions o;
    o.http.extra_ca_file = cloud.ca_file();
    o.clock = &clock;
    return o;
  }

  // Calling it again acts as a restart: tokens held in memory are gone, while the stored key and
  // both recorded lists stay.
  void make_net(NetOptions o) {
    auto built = new_net_state(
        keys, [this] { return configured_server; }, "1.4.2",
        [this](const std::string& reason) {
          std::lock_guard<std::mutex> l(mu);
          revoked.push_back(reason);
        },
        o);
    ASSERT_TRUE(built.ok()) << built.error();
    net = std::move(built).value();
    // The hook belongs to one state, so it is installed anew for each.
    set_outcome_hook(*net, [this](const std::string& path, const ServerOutcome& outcome) {
      std::lock_guard<std::mutex> l(mu);
      outcomes.emplace_back(path, outcome);
    });
  }

  void SetUp() override { make_net(options()); }

  // Stores a key of the fake's making in the credential store.
  std::string store_key(fake_cloud::PairMode mode = fake_cloud::PairMode::Rotating) {
    std::string token = cloud.add_device(mode);
    KeyKind kind = mode == fake_cloud::PairMode::Rotating ? KeyKind::Rotating : KeyKind::Legacy;
    auto record = serialize_device_key_record({kind, SecretString(token), cloud.base_url()});
    // Written directly to the backend, past the store objects, in the serialized form the till
    // reads.
    backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
    return token;
  }

  std::optional<std::string> stored_record() {
    return backend->get(credentials::kTillService, credentials::kDeviceTokenEntry);
  }

  // Fails only when no answer could be had; a status such as 401 or 404 is a value.
  Result<NetAnswer, AppError> get(const std::string& path, HeaderList headers = {}) {
    ServerRequest request;
    request.path = path;
    request.headers = std::move(headers);
    auto raw = send_device_request(*net, request);
    if (!raw) return fail(std::move(raw).error());
    return read_server_response(std::move(raw).value());
  }
};

}  // namespace till::net::testing
