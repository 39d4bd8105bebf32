/*
 * Exercises the decoding, creation, reading and failure paths of the pepper against an in-memory
 * credential store. Decoding is tested by itself; the other tests go through
 * get_pass_pepper_with_timeout() and then look at what the store holds and how often it was read
 * or written. Entries, faults and held reads are arranged before the first call, since that call
 * starts the reading thread. A second PassPepper on the same store stands for a restarted till.
 */
#include "offline_pass/pass_pepper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/testing/memory_keyring.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {
namespace {

using namespace std::chrono_literals;
using pass_keyring::testing::MemoryKeyring;
namespace texts = pass_texts;
namespace labels = pass_labels;

// Bytes 0 to 31 in order, 64 digits, so a lost, doubled or swapped byte shows up in a comparison.
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The cast to unsigned char comes first because std::toupper is undefined for negative values
// other than EOF.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(PepperDecode, Forms) {
  // No entry is a success without a value, which is what lets the loader create one; only a
  // present but unreadable entry is a failure.
  EXPECT_FALSE(decode_pass_pepper(std::nullopt)->has_value());
  auto lower = decode_pass_pepper(SecretString(kHex));
  auto upper_case = decode_pass_pepper(SecretString(upper(kHex)));
  ASSERT_TRUE(lower.ok() && upper_case.ok());
  EXPECT_EQ(pass_codec::hex_lower(**lower), kHex);
  EXPECT_TRUE(**lower == **upper_case);
  // Lengths 63, 65, 65, 62 and 66, then two texts of exactly 64 characters with a space or "zz" in
  // them, then the empty text: neither length nor digits alone may decide, and nothing is trimmed.
  for (const std::string& bad :
       {kHex.substr(1), kHex + "0", kHex + "\n", kHex.substr(2), kHex + "00", " " + kHex.substr(1),
        kHex.substr(2) + "zz", std::string()}) {
    auto r = decode_pass_pepper(SecretString(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), texts::kPepperDamaged);
  }
}

class PepperTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
};

TEST_F(PepperTest, CreatedWhenAbsentThenKeptForTheRun) {
  PassPepper pepper(keyring_, 2000ms);
  auto first = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 32u);
  auto stored = keyring_->get(labels::kTillService, labels::kPepperEntry);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, pass_codec::hex_lower(*first));  // 64 lower-case digits
  // The first call reads both before and after it writes, so the test compares with this count
  // instead of a fixed number.
  const int reads = keyring_->reads();

  auto second = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(*second == *first);
  EXPECT_EQ(keyring_->reads(), reads);  // from memory

  // A new run reads the same entry back.
  PassPepper next_run(keyring_, 2000ms);
  EXPECT_TRUE(*next_run.get_pass_pepper_with_timeout() == *first);
  // One write across both runs: the second run found the entry and drew no new bytes.
  EXPECT_EQ(keyring_->writes(), 1);
}

TEST_F(PepperTest, UpperCaseEntryIsAccepted) {
  keyring_->put(labels::kTillService, labels::kPepperEntry, upper(kHex));
  PassPepper pepper(keyring_, 2000ms);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(pass_codec::hex_lower(*p), kHex);
  // Accepting upper case does not rewrite the entry in lower case.
  EXPECT_EQ(*keyring_->get(labels::kTillService, labels::kPepperEntry), upper(kHex));
}

TEST_F(PepperTest, DamagedEntryIsReportedEveryTimeAndKept) {
  for (const std::string& damaged : {kHex.substr(1), kHex + "a", kHex + "\n"}) {
    keyring_->put(labels::kTillService, labels::kPepperEntry, damaged);
    PassPepper pepper(keyring_, 2000ms);
    // A failure drops the slot, so the second round reads the store afresh and must meet the same
    // text.
    for (int i = 0; i < 2; ++i) {
      auto r = pepper.get_pass_pepper_with_timeout();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), texts::kPepperDamaged);
    }
    EXPECT_EQ(*keyring_->get(labels::kTillService, labels::kPepperEntry), damaged);
  }
  // put() is not counted as a write, so zero shows that the loader itself wrote nothing.
  EXPECT_EQ(keyring_->writes(), 0);
}

TEST_F(PepperTest, EntryOfTheFormerServiceIsMoved) {
  keyring_->put(labels::kFormerService, labels::kPepperEntry, kHex);
  PassPepper pepper(keyring_, 2000ms);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(pass_codec::hex_lower(*p), kHex);
  EXPECT_EQ(*keyring_->get(labels::kTillService, labels::kPepperEntry), kHex);
  // A move, not a copy: the former service keeps no second pepper.
  EXPECT_FALSE(keyring_->get(labels::kFormerService, labels::kPepperEntry).has_value());
}

TEST_F(PepperTest, StoreFailures) {
  using Step = MemoryKeyring::Step;
  struct Case {
    std::function<void(MemoryKeyring&)> arrange;
    std::string text;
  } cases[] = {
      {[](MemoryKeyring& k) {
         // The fault function is asked at each step; a returned text makes that step fail with it,
         // and nullopt lets the step through.
         k.set_fault([](Step s, auto, auto) -> std::optional<std::string> {
           if (s == Step::Read) return "locked collection";
           return std::nullopt;
         });
       },
       std::string(texts::kPepperReadFailedPrefix) + "locked collection"},
      {[](MemoryKeyring& k) {
         // Failing to open the store yields two prefixes, the keyring's own nested inside the
         // pepper's.
         k.set_fault([](Step s, auto, auto) -> std::optional<std::string> {
           if (s == Step::Open) return "no bus";
           return std::nullopt;
         });
       },
       std::string(texts::kPepperReadFailedPrefix) + texts::kStoreUnavailablePrefix + "no bus"},
      {[](MemoryKeyring& k) {
         // The store is empty, so reading finds nothing and the loader goes on to save a fresh
         // pepper, where this fault strikes.
         k.set_fault([](Step s, auto, auto) -> std::optional<std::string> {
           if (s == Step::Write) return "read-only";
           return std::nullopt;
         });
       },
       std::string(texts::kPepperSaveFailedPrefix) + "read-only"},
      {[](MemoryKeyring& k) { k.drop_writes(); }, texts::kPepperNotSaved},
  };
  for (auto& c : cases) {
    // Each case gets its own store, so a fault or dropped write cannot leak into the next one.
    auto keyring = std::make_shared<MemoryKeyring>();
    c.arrange(*keyring);
    PassPepper pepper(keyring, 2000ms);
    auto r = pepper.get_pass_pepper_with_timeout();
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(PepperTest, AFailedReadingIsRetriedByTheNextCall) {
  keyring_->put(labels::kTillService, labels::kPepperEntry, kHex);
  keyring_->set_fault([](MemoryKeyring::Step s, auto, auto) -> std::optional<std::string> {
    if (s == MemoryKeyring::Step::Read) return "busy";
    return std::nullopt;
  });
  PassPepper pepper(keyring_, 2000ms);
  EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(),
            std::string(texts::kPepperReadFailedPrefix) + "busy");
  keyring_->set_fault(nullptr);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(pass_codec::hex_lower(*p), kHex);
}

TEST_F(PepperTest, AHangingStoreIsAnsweredInTimeWithoutASecondReader) {
  keyring_->put(labels::kTillService, labels::kPepperEntry, kHex);
  keyring_->hold_reads();
  PassPepper pepper(keyring_, 50ms);
  // The text counts whole seconds rounded up, so 50 ms reads as 1 s.
  const std::string timeout = pepper_timeout_text(50ms);
  EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(), timeout);
  // A second caller while the reading still hangs waits on the same reading.
  std::thread other([&] { EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(), timeout); });
  other.join();
  // A read counts from its start, even while it hangs; both timed-out calls shared this one.
  EXPECT_EQ(keyring_->reads(), 1);

  // Once the store answers, the next call has the pepper at once.
  keyring_->release_reads();
  for (int i = 0; i < 200; ++i) {
    auto p = pepper.get_pass_pepper_with_timeout();
    if (p.ok()) {
      EXPECT_EQ(pass_codec::hex_lower(*p), kHex);
      break;
    }
    EXPECT_EQ(p.error(), timeout);  // the reader may still be on its way
  }
  EXPECT_EQ(keyring_->reads(), 1);
}

TEST(PepperText, TimeOutWordsAndBrokenHolder) {
  EXPECT_EQ(pepper_timeout_text(kPepperWait),
            "хранилище ключей не ответило за 15 с (возможно, ждёт подтверждения доступа в "
            "системе)");
  PassPepper pepper(std::make_shared<MemoryKeyring>(), 2000ms);
  // The holder lock is tried before any slot or thread exists, so the call fails without touching
  // the store.
  pepper.poison();
  EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(), texts::kPepperUnavailable);
}

}  // namespace
}  // namespace till::offline_pass
