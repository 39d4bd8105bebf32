/*
 * Checks the boot sources over the fixture's store, with no store, and with a device key kept in
 * memory. The first test feeds the store's reads to assemble_boot_snapshot before and after rows
 * are written and compares the JSON. The others call the callables of BridgeSources directly, the
 * last one across two network states that share one key store, as a restart would.
 */
#include "app/commands/sources.h"

#include <gtest/gtest.h>

#include "app/boot.h"
#include "net/key_record.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "settings/test_env.h"
#include "store/meta.h"
#include "store/ref_cache.h"
#include "store/testing/store_fixture.h"

namespace till::app {
namespace {

class BootFromStore : public store::testing::StoreFixture {};

TEST_F(BootFromStore, EmptyStoreGivesEveryKindNullAndStoredDataAsWritten) {
  auto reads = local_store_reads(till_);
  ASSERT_NE(reads, nullptr);
  ThreadPool tasks(1, "t"), blocking(1, "b");
  // The clock and the start stamp lie 50 ms apart on both scales: 50 - 0, and 1'700'000'000'000 -
  // 1'699'999'999'950. That is the readMs expected below.
  ManualClock clock(1'700'000'000'000, 50);
  AppHandle app(tasks, blocking, clock, StartStamp{0, 1'699'999'999'950});
  // Kinds without an entry are a normal result, so any line logged while the snapshot is assembled
  // fails the test.
  auto log = [](LogLevel, std::string_view, std::string_view message) {
    ADD_FAILURE() << "unexpected log line: " << message;
  };

  BootSnapshot empty = assemble_boot_snapshot(
      reads.get(), std::nullopt, json::OrderedJson::object(), {}, SystemInfo{}, app, log);
  EXPECT_EQ(json::write_record(empty.to_json()["refs"]),
            R"({"availability":null,"current_shift":null,"floor":null,"menu":null,)"
            R"("roster":null,"shift_report":null,"staff":null})");

  ASSERT_TRUE(store::store_ref_entry(*till_, "menu", R"({"items":[1]})", 77).ok());
  ASSERT_TRUE(store::write_meta_value(till_->db(), {{"lite_perf", "[]"}, {"a", "1"}}).ok());
  BootSnapshot s = assemble_boot_snapshot(reads.get(), std::nullopt, json::OrderedJson::object(),
                                          {}, SystemInfo{}, app, log);
  auto j = s.to_json();
  // The payload was stored as text and must come out as a nested object, not as a quoted string.
  EXPECT_EQ(json::write_record(j["refs"]["menu"]),
            R"({"payload":{"items":[1]},"fetchedAt":77})");
  EXPECT_EQ(json::write_record(j["meta"]), R"({"a":"1","lite_perf":"[]"})");
  EXPECT_EQ(j["readMs"], 50);
  auto perf = reads->read_meta_value("lite_perf");
  ASSERT_TRUE(perf.ok());
  EXPECT_EQ(*perf, std::optional<std::string>("[]"));
}

TEST(BridgeSourcesFromSubsystems, NoStoreMeansNoLocalReads) {
  ::till::testing::FakeHome home;
  EXPECT_EQ(local_store_reads(nullptr), nullptr);
  auto sources = make_bridge_sources(nullptr);
  // The callable is set even without a store; it is its result that is nullptr.
  EXPECT_EQ(sources->local_store(), nullptr);
  auto config = sources->load_config();
  ASSERT_TRUE(config.is_object());
  EXPECT_TRUE(config.contains("liteMode"));
}

TEST(BridgeSourcesFromSubsystems, DeviceReadTellsWhetherAndWhereTheTillIsPaired) {
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  auto keys = std::make_shared<credentials::DeviceKeyStore>(
      std::make_shared<credentials::CredentialStore>(backend));
  auto net = net::new_net_state(
      keys, [] { return std::optional<std::string>("https://till.example"); }, "1.0.0",
      [](const std::string&) {});
  ASSERT_TRUE(net.ok()) << net.error();
  BridgeSources sources;
  add_device_read(sources, net.value());
  ASSERT_TRUE(sources.read_boot_device_key);

  auto fresh = sources.read_boot_device_key();
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // The server stays null although the address callable gives one: no key is stored yet.
  EXPECT_EQ(json::write_record(*fresh),
            R"({"paired":false,"server":null,"key":null,"revoked":null})");

  // A key stored by a pairing, read again by a new network state as at the next start.
  auto record = net::serialize_device_key_record(
      {net::KeyKind::Rotating, SecretString("dvk_refresh"), "https://till.example"});
  // Written straight to the backend that `keys` reads through, so the first network state takes no
  // part in storing it.
  backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  auto restarted = net::new_net_state(
      keys, [] { return std::optional<std::string>("https://till.example"); }, "1.0.0",
      [](const std::string&) {});
  ASSERT_TRUE(restarted.ok());
  // Replaces the callable set for the first network state, so the next read asks the restarted
  // one.
  add_device_read(sources, restarted.value());
  auto paired = sources.read_boot_device_key();
  ASSERT_TRUE(paired.ok()) << paired.error();
  EXPECT_EQ(json::write_record(*paired),
            R"({"paired":true,"server":"https://till.example","key":"rotating","revoked":null})");
}

}  // namespace
}  // namespace till::app
