// Runs the credential layer against a real Secret Service (gnome-keyring in a private session bus,
// started by scripts/with-services).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/texts.h"

namespace till::credentials {
namespace {

// How long a read may wait for the keyring here. The till's own 3 s wait is for a person at the
// start screen (and is tested with a keyring that never answers); a keyring daemon on a loaded
// machine can take longer than that to answer, which is not what this test is about.
constexpr std::chrono::milliseconds kKeyringWait = std::chrono::seconds(60);

TEST(Keyring, ReadsWritesMovesAndDeletes) {
  if (!std::getenv("TILL_TEST_KEYRING")) GTEST_SKIP() << "no test keyring (TILL_TEST_KEYRING)";
  auto backend = make_secret_service_backend();
  auto store = std::make_shared<CredentialStore>(backend);
  DeviceKeyStore keys(store, kKeyringWait);

  ASSERT_TRUE(keys.remove().ok());
  auto none = keys.load();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // An entry left under the former service moves to the current one.
  ASSERT_TRUE(backend->write(kFormerService, kDeviceTokenEntry, SecretString("старый")).ok());
  auto moved = keys.load();
  ASSERT_TRUE(moved.ok()) << moved.error();
  ASSERT_TRUE(moved->has_value());
  EXPECT_EQ((*moved)->reveal(), "старый");
  EXPECT_FALSE(backend->read(kFormerService, kDeviceTokenEntry)->has_value());

  ASSERT_TRUE(keys.save(SecretString("{\"v\":2,\"server\":\"https://x\",\"refresh\":\"r\"}")).ok());
  auto loaded = keys.load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->reveal(), "{\"v\":2,\"server\":\"https://x\",\"refresh\":\"r\"}");

  auto too_long = keys.save(SecretString(std::string(1281, 'a')));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), std::string("Не удалось сохранить ключ кассы: ") + texts::kTooLong);

  // Other entries (the pepper, the attendance secret) use the same layer. This test's own entry
  // name keeps it clear of the pass and attendance test, which runs beside it against the same
  // keyring and owns the real entries.
  constexpr std::string_view kOtherEntry = "layer-check";
  ASSERT_TRUE(store->open_till_credential_entry(kOtherEntry, SecretString("s")).ok());
  auto other = store->open_credential_entry(kTillService, kOtherEntry);
  ASSERT_TRUE(other.ok() && other->has_value());
  EXPECT_EQ((*other)->reveal(), "s");
  ASSERT_TRUE(store->delete_till_credential(kOtherEntry).ok());
  EXPECT_FALSE(store->open_credential_entry(kTillService, kOtherEntry)->has_value());

  ASSERT_TRUE(keys.remove().ok());
  EXPECT_FALSE(keys.load()->has_value());
}

}  // namespace
}  // namespace till::credentials
