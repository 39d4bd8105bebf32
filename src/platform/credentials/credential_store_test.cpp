#include "platform/credentials/credential_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "platform/credentials/texts.h"

namespace till::credentials {
namespace {

using Op = MemoryCredentialBackend::Op;
using namespace std::chrono_literals;

struct StoreFixture : ::testing::Test {
  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
  std::shared_ptr<CredentialStore> store = std::make_shared<CredentialStore>(backend);

  void fail_on(Op op, std::string service, std::string detail) {
    backend->set_fault(
        [=](Op o, std::string_view s, std::string_view) -> std::optional<std::string> {
          if (o == op && s == service) return detail;
          return std::nullopt;
        });
  }
};

TEST_F(StoreFixture, ReadsAbsentTextAndFailures) {
  auto absent = store->open_credential_entry(kTillService, "x");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  backend->put(kTillService, "x", "значение");
  auto text = store->open_credential_entry(kTillService, "x");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ((*text)->reveal(), "значение");

  backend->put(kTillService, "bad", std::string("\xff\xfe", 2));
  auto bad = store->open_credential_entry(kTillService, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Data is not UTF-8 encoded");

  fail_on(Op::Open, kTillService, "Couldn't access platform secure storage: no bus");
  auto closed = store->open_credential_entry(kTillService, "x");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(),
            "Хранилище ключей недоступно: Couldn't access platform secure storage: no bus");

  fail_on(Op::Read, kTillService, "Platform secure storage failure: locked");
  auto unread = store->open_credential_entry(kTillService, "x");
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error(), "Platform secure storage failure: locked");
}

TEST_F(StoreFixture, RefusesTextsOverTheUtf16Limit) {
  // 1280 UTF-16 units fit; one more does not. A character outside the BMP counts two units.
  std::string fits(1280, 'a');
  EXPECT_TRUE(store->open_till_credential_entry("x", SecretString(fits)).ok());
  std::string over = std::string(1278, 'a') + "\xF0\x9F\x98\x80";  // 1278 + 2 = 1280 units
  EXPECT_TRUE(store->open_till_credential_entry("x", SecretString(over)).ok());
  over += "b";
  auto refused = store->open_till_credential_entry("x", SecretString(over));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), texts::kTooLong);

  DeviceKeyStore keys(store);
  auto saved = keys.save(SecretString(std::string(1281, 'z')));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::string("Не удалось сохранить ключ кассы: ") + texts::kTooLong);
  // The stored entry is unchanged.
  EXPECT_EQ(backend->get(kTillService, "x"), std::string(1278, 'a') + "\xF0\x9F\x98\x80");
  EXPECT_FALSE(backend->get(kTillService, kDeviceTokenEntry).has_value());
}

TEST_F(StoreFixture, MovesAnEntryFromTheFormerService) {
  backend->put(kFormerService, kDeviceTokenEntry, "old-token");
  auto moved = store->migrate_credential_entry(kDeviceTokenEntry);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved)->reveal(), "old-token");
  EXPECT_EQ(backend->get(kTillService, kDeviceTokenEntry), "old-token");
  EXPECT_FALSE(backend->get(kFormerService, kDeviceTokenEntry).has_value());

  // The second read finds the current entry and leaves the former service alone.
  backend->put(kFormerService, kDeviceTokenEntry, "other");
  auto again = store->migrate_credential_entry(kDeviceTokenEntry);
  EXPECT_EQ((*again)->reveal(), "old-token");
  EXPECT_EQ(backend->get(kFormerService, kDeviceTokenEntry), "other");
}

TEST_F(StoreFixture, MoveSurvivesFormerServiceFailures) {
  // Copied but not removed: the text is returned, later reads do not copy again.
  backend->put(kFormerService, "e", "t");
  fail_on(Op::Remove, kFormerService, "Platform secure storage failure: busy");
  auto moved = store->migrate_credential_entry("e");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved)->reveal(), "t");
  EXPECT_EQ(backend->get(kFormerService, "e"), "t");
  int writes = backend->writes();
  EXPECT_EQ((*store->migrate_credential_entry("e"))->reveal(), "t");
  EXPECT_EQ(backend->writes(), writes);

  // An unreadable former entry reads as absent.
  backend->put(kFormerService, "f", "u");
  fail_on(Op::Read, kFormerService, "Platform secure storage failure: x");
  auto unreadable = store->migrate_credential_entry("f");
  ASSERT_TRUE(unreadable.ok());
  EXPECT_FALSE(unreadable->has_value());

  // A failed write keeps the former entry and answers the detail.
  fail_on(Op::Write, kTillService, "Platform secure storage failure: full");
  auto unwritten = store->migrate_credential_entry("f");
  ASSERT_FALSE(unwritten.ok());
  EXPECT_EQ(unwritten.error(), "Platform secure storage failure: full");
  EXPECT_EQ(backend->get(kFormerService, "f"), "u");
}

TEST_F(StoreFixture, KeyStoreSaveAndDeleteTexts) {
  DeviceKeyStore keys(store);
  ASSERT_TRUE(keys.save(SecretString("{\"v\":2}")).ok());
  backend->put(kFormerService, kDeviceTokenEntry, "stale");
  ASSERT_TRUE(keys.remove().ok());
  EXPECT_FALSE(backend->get(kTillService, kDeviceTokenEntry).has_value());
  EXPECT_FALSE(backend->get(kFormerService, kDeviceTokenEntry).has_value());
  EXPECT_TRUE(keys.remove().ok());  // absent is success

  fail_on(Op::Open, kTillService, "Couldn't access platform secure storage: gone");
  EXPECT_EQ(keys.save(SecretString("x")).error(),
            "Хранилище ключей недоступно: Couldn't access platform secure storage: gone");
  EXPECT_EQ(keys.remove().error(),
            "Хранилище ключей недоступно: Couldn't access platform secure storage: gone");
  fail_on(Op::Remove, kTillService, "Platform secure storage failure: no");
  EXPECT_EQ(keys.remove().error(),
            "Не удалось удалить ключ кассы: Platform secure storage failure: no");
  fail_on(Op::Read, kTillService, "Platform secure storage failure: r");
  EXPECT_EQ(keys.load().error(),
            "Не удалось прочитать ключ кассы из хранилища: Platform secure storage failure: r");
}

TEST_F(StoreFixture, LoadWaitsThenHandsOverTheLateOutcome) {
  DeviceKeyStore keys(store, 50ms);
  backend->put(kTillService, kDeviceTokenEntry, "key-text");
  backend->hold_reads();
  auto waited = keys.load();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(
      waited.error(),
      "Система ждёт подтверждения доступа к хранилищу ключей: разрешите доступ в окне системы");
  // A second caller joins the same read: still one read in flight.
  EXPECT_FALSE(keys.load().ok());
  backend->release_reads();
  // Once the held read has taken the stored text, the entry changes under it.
  ASSERT_TRUE(backend->wait_for_reads(1, 20s));
  backend->put(kTillService, kDeviceTokenEntry, "changed");
  // A read's outcome may still be on its way to the waiters on a busy machine: a load that gives
  // up meanwhile joins the same read again, so retrying starts no read of its own.
  auto load_joining = [&] {
    auto outcome = keys.load();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!outcome.ok() && outcome.error() == waited.error() &&
           std::chrono::steady_clock::now() < deadline) {
      outcome = keys.load();
    }
    return outcome;
  };
  // The read that was started while held is picked up without a new read.
  auto late = load_joining();
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ((*late)->reveal(), "key-text");
  EXPECT_EQ(backend->reads(), 1);
  // The next load starts a fresh read.
  auto fresh = load_joining();
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ((*fresh)->reveal(), "changed");
  EXPECT_EQ(backend->reads(), 2);
}

TEST_F(StoreFixture, ConcurrentLoadsShareOneRead) {
  DeviceKeyStore keys(store);
  backend->put(kTillService, kDeviceTokenEntry, "k");
  backend->set_delay(30ms);
  // The read is held until every caller has started, so on a slow machine the callers still come
  // while it runs, not one after another's outcome.
  backend->hold_reads();
  std::atomic<int> ok{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ++started;
      if (auto r = keys.load(); r.ok() && r->has_value() && (*r)->reveal() == "k") ++ok;
    });
  }
  while (started.load() < 8) std::this_thread::yield();
  backend->release_reads();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_LE(backend->reads(), 2);  // a caller between its start and its load may start a second
}

}  // namespace
}  // namespace till::credentials
