/*
 * Checks the pass store against a test database: reading and writing the records, sealing,
 * listing, roster application, forgetting and wiping. The fixture's helpers seal through the body
 * on the raw connection with a fixed time and a cheap key derivation, then list through the
 * locking entry point. What the list does not show is read, and awkward states such as a lockout
 * or a damaged column are set up, with plain SQL on the same database. Refusals are compared by
 * their exact text, so the wording of errors is part of what these tests hold fixed. The PIN check
 * appears only in its refusal on a poisoned connection.
 */
#include "offline_pass/pass_store.h"

#include <gtest/gtest.h>

#include <map>

#include "offline_pass/codec.h"
#include "offline_pass/testing/pass_test_db.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {
namespace {

using json::Json;

// Memory, passes and lanes, in the order the stored kdf_params text shows them. Argon2 needs at
// least 8 KiB of memory per lane, so with one lane the 8 cannot go lower.
constexpr KdfParams kCheap{8, 1, 1};
// The bodies take the time as an argument, so expected times can be written as exact offsets from
// this value. The locking entry points read the clock in their config instead.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds 32 bytes counting up from v, so 0 gives 0, 1, up to 31. The cast wraps past 255. The
// length matters: sealing refuses a 31-byte pepper.
SecretBytes pepper_of(std::uint8_t v) {
  SecretBytes b(32);
  for (std::size_t i = 0; i < 32; ++i) b.data()[i] = static_cast<std::uint8_t>(v + i);
  return b;
}

// A valid input that tests copy and then spoil or vary in one place. Its expiry is one hour after
// kNow, well under the fourteen-day cap, so it is stored unchanged.
SealInput input_for(std::string id, std::string name = "Айгерим") {
  SealInput in;
  in.membership_id = std::move(id);
  in.name = std::move(name);
  in.grants = Json::parse(R"({"orders":["take"]})");
  in.pass_id = "pass-1";
  in.pin_version = 3;
  in.expires_at = kNow + 3'600'000;
  in.device_id = "device-1";
  return in;
}

// GoogleTest builds a new fixture object for each test, so seals, triggers and a poisoned lock
// made through db_ belong to one test's object.
class PassStoreTest : public ::testing::Test {
 protected:
  // Calls the body directly, which lets a test choose the time and skips the lock. The default
  // secret is six bytes long, and the size check on the sealed blob counts on that.
  Status seal(const SealInput& in, std::string_view pin = "1234",
              const SecretString& secret = SecretString("s3cret"), std::int64_t now = kNow) {
    return seal_offline_pass(db_.raw(), pepper_, in, pin, secret, kCheap, now);
  }
  // A failed listing is recorded without stopping the test and yields an empty vector, so callers
  // that need rows assert the size before indexing.
  std::vector<OfflinePassRow> list() {
    auto rows = list_offline_passes_locked(db_.shared());
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows ? *rows : std::vector<OfflinePassRow>{};
  }
  testing::PassTestDb db_;
  SecretBytes pepper_ = pepper_of(0);
};

// ---- Records ----

TEST(PassRecords, SealInputByNameOrByOrder) {
  // Leaves out pinVersion, which reads as no version, and gives grants as an explicit null, which
  // is accepted as a value. The extra member is ignored.
  auto by_name = read_seal_input(Json::parse(
      R"({"membershipId":"m","name":"N","grants":null,"passId":"p","expiresAt":5,"deviceId":"d",
          "extra":1})"));
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  EXPECT_EQ(by_name->membership_id, "m");
  EXPECT_TRUE(by_name->grants.is_null());
  EXPECT_FALSE(by_name->pin_version.has_value());
  EXPECT_EQ(by_name->expires_at, 5);

  // By position the 7 is the PIN version and the 5 the expiry, following the member order of
  // SealInput. Reordering the struct's members in the reader would swap such values without a type
  // error.
  auto by_order = read_seal_input(Json::parse(R"(["m","N",{"a":1},"p",7,5,"d"])"));
  ASSERT_TRUE(by_order.ok()) << by_order.error();
  EXPECT_EQ(by_order->pin_version, 7);
  EXPECT_EQ(by_order->device_id, "d");

  // Each text has a single fault. Grants may be null but may not be absent, a fractional expiry is
  // refused rather than rounded, and a six-element array fails on its length even though the
  // elements present are well typed.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"membershipId":"m","name":"N","grants":1,"expiresAt":5,"deviceId":"d"})",
       "missing field `passId`"},
      {R"({"membershipId":"m","name":"N","passId":"p","expiresAt":5,"deviceId":"d"})",
       "missing field `grants`"},
      {R"({"membershipId":5,"name":"N","grants":1,"passId":"p","expiresAt":5,"deviceId":"d"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"membershipId":"m","name":"N","grants":1,"passId":"p","expiresAt":1.5,"deviceId":"d"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"(["m","N",1,"p",null,5])", "invalid length 6, expected struct SealInput with 7 elements"},
      {R"("m")", "invalid type: string \"m\", expected struct SealInput"},
  };
  for (const auto& c : cases) {
    auto r = read_seal_input(Json::parse(c.text));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(PassRecords, RosterEntriesAndRows) {
  // Covers the three ways an entry can arrive: members left out, members given as null, and an
  // array by position. The first two must read alike, because roster application keeps the stored
  // grants in both cases.
  auto roster = read_roster(Json::parse(
      R"([{"membershipId":"a","name":"A"},{"membershipId":"b","name":"B","grants":null,
          "pinVersion":null},["c","C",{},4]])"));
  ASSERT_TRUE(roster.ok()) << roster.error();
  ASSERT_EQ(roster->size(), 3u);
  EXPECT_FALSE((*roster)[0].grants.has_value());
  EXPECT_FALSE((*roster)[1].grants.has_value());
  EXPECT_FALSE((*roster)[1].pin_version.has_value());
  EXPECT_EQ((*roster)[2].pin_version, 4);
  EXPECT_TRUE((*roster)[2].grants->is_object());

  EXPECT_EQ(read_roster(Json::parse(R"({"membershipId":"a"})")).error(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(read_roster(Json::parse(R"([{"name":"A"}])")).error(), "missing field `membershipId`");

  // Filled by position: no PIN version, issued at 1, expires at 2, locked until 3, no last online
  // login.
  OfflinePassRow row{"m", "N",         Json::parse(R"({"b":1,"a":2})"), std::nullopt, 1, 2,
                     3,   std::nullopt};
  // The record keeps its own member order, while the keys inside grants come out sorted: b then a
  // goes in, a then b comes out. Empty optionals are written as null, not dropped.
  EXPECT_EQ(json::write_record(write_offline_pass_row(row)),
            R"({"membershipId":"m","name":"N","grants":{"a":2,"b":1},"pinVersion":null,)"
            R"("issuedAt":1,"expiresAt":2,"lockedUntil":3,"lastOnlineLoginAt":null})");
}

// ---- Sealing ----

TEST_F(PassStoreTest, SealWritesTheWholeRow) {
  ASSERT_TRUE(seal(input_for("m1")).ok());
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Айгерим");
  EXPECT_EQ(json::write_canonical(rows[0].grants), R"({"orders":["take"]})");
  EXPECT_EQ(rows[0].pin_version, 3);
  EXPECT_EQ(rows[0].issued_at, kNow);
  // Sealing counts as an online login, so this time starts out equal to issued_at.
  EXPECT_EQ(rows[0].last_online_login_at, kNow);
  EXPECT_EQ(rows[0].expires_at, kNow + 3'600'000);
  EXPECT_FALSE(rows[0].locked_until.has_value());

  EXPECT_EQ(db_.blob("SELECT kdf_params FROM staff_offline"), R"({"m":8,"t":1,"p":1})");
  EXPECT_EQ(db_.blob("SELECT salt FROM staff_offline").size(), 16u);
  // The 6 is the length of "s3cret", which makes 46 bytes in total, a fixed 40 more than the
  // secret. Changing the helper's default secret changes this sum.
  EXPECT_EQ(db_.blob("SELECT sealed_secret FROM staff_offline").size(), 24u + 6u + 16u);
  EXPECT_EQ(db_.blob("SELECT key_check FROM staff_offline"), *compute_key_check(pepper_));
  EXPECT_EQ(db_.blob("SELECT device_id FROM staff_offline"), "device-1");
  // SQLite keeps a type with each stored value, so bytes bound as text could read back the same
  // here yet have the wrong type for a reader that expects a blob.
  EXPECT_EQ(db_.blob("SELECT typeof(sealed_secret) || typeof(salt) || typeof(key_check) FROM "
                     "staff_offline"),
            "blobblobblob");
}

TEST_F(PassStoreTest, SealCapsTheExpiryAtFourteenDays) {
  SealInput far = input_for("far");
  // Thirty days are 2,592,000,000 ms, more than a 32-bit int can hold, hence the LL. The cap is
  // 1,209,600,000 ms from the sealing time, so this expiry is cut.
  far.expires_at = kNow + 30LL * 86'400'000;
  SealInput past = input_for("past");
  // The cap is an upper limit only: an expiry already in the past is neither refused nor raised.
  past.expires_at = kNow - 1;
  ASSERT_TRUE(seal(far).ok());
  ASSERT_TRUE(seal(past).ok());
  EXPECT_EQ(db_.scalar("SELECT expires_at FROM staff_offline WHERE membership_id='far'"),
            kNow + 1'209'600'000);
  EXPECT_EQ(db_.scalar("SELECT expires_at FROM staff_offline WHERE membership_id='past'"),
            kNow - 1);
}

TEST_F(PassStoreTest, ResealReplacesEverythingAndEndsALockout) {
  ASSERT_TRUE(seal(input_for("m1")).ok());
  const std::string first_salt = db_.blob("SELECT salt FROM staff_offline");
  const std::string first_sealed = db_.blob("SELECT sealed_secret FROM staff_offline");
  // Puts the row into a lockout directly, so the reseal has something to clear without a run of
  // wrong PINs first.
  db_.exec("UPDATE staff_offline SET failed_attempts = 3, locked_until = " +
           std::to_string(kNow + 1000));
  SealInput again = input_for("m1", "Другое имя");
  again.pass_id = "pass-2";
  again.device_id = "device-2";
  again.grants = nullptr;
  again.pin_version.reset();
  // PIN, secret and pepper stay the same, so the new salt and sealed bytes come from the reseal
  // itself. The time moves by 5 ms so that issued_at can show it was rewritten.
  ASSERT_TRUE(seal(again, "1234", SecretString("s3cret"), kNow + 5).ok());

  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 1);
  EXPECT_NE(db_.blob("SELECT salt FROM staff_offline"), first_salt);
  EXPECT_NE(db_.blob("SELECT sealed_secret FROM staff_offline"), first_sealed);
  // Null grants are stored as the JSON text null. An SQL NULL would turn the whole concatenation
  // into NULL and the comparison would fail.
  EXPECT_EQ(db_.blob("SELECT pass_id || '/' || device_id || '/' || name || '/' || grants FROM "
                     "staff_offline"),
            "pass-2/device-2/Другое имя/null");
  EXPECT_EQ(db_.scalar("SELECT failed_attempts FROM staff_offline"), 0);
  EXPECT_TRUE(db_.is_null("SELECT locked_until FROM staff_offline"));
  EXPECT_TRUE(db_.is_null("SELECT pin_version FROM staff_offline"));
  EXPECT_EQ(db_.scalar("SELECT issued_at FROM staff_offline"), kNow + 5);
  EXPECT_TRUE(list()[0].grants.is_null());
}

TEST_F(PassStoreTest, SealRefusesBeforeWritingAnything) {
  ASSERT_TRUE(seal(input_for("m1")).ok());
  const std::string before = db_.blob("SELECT sealed_secret FROM staff_offline");
  SealInput no_pass = input_for("m1");
  no_pass.pass_id.clear();
  SealInput no_device = input_for("m1");
  no_device.device_id.clear();
  // Three and nine digits are both refused, as are a space and a letter inside four characters.
  // The Arabic-Indic PIN is four characters but eight UTF-8 bytes, and is refused because its
  // digits are not ASCII.
  struct Case {
    SealInput in;
    std::string pin;
    SecretString secret;
    SecretBytes pepper;
    std::string text;
  } cases[] = {
      // The PIN's form is checked before anything else, even with an empty secret.
      {input_for("m1"), "123", SecretString(""), pepper_of(0), pass_texts::kBadPin},
      {input_for("m1"), "123456789", SecretString("x"), pepper_of(0), pass_texts::kBadPin},
      {input_for("m1"), "12 4", SecretString("x"), pepper_of(0), pass_texts::kBadPin},
      {input_for("m1"), "12a4", SecretString("x"), pepper_of(0), pass_texts::kBadPin},
      {input_for("m1"), "١٢٣٤", SecretString("x"), pepper_of(0), pass_texts::kBadPin},
      {input_for("m1"), "1234", SecretString(""), pepper_of(0), pass_texts::kSealMissingParts},
      {no_pass, "1234", SecretString("x"), pepper_of(0), pass_texts::kSealMissingParts},
      {no_device, "1234", SecretString("x"), pepper_of(0), pass_texts::kSealMissingParts},
      {input_for("m1"), "1234", SecretString("x"), SecretBytes(31), pass_texts::kPepperWrongLength},
  };
  // Calls the body rather than the helper because the pepper varies too. All cases aim at m1,
  // which already has a pass, so a write made before a refusal would alter the stored row.
  for (auto& c : cases) {
    auto r = seal_offline_pass(db_.raw(), c.pepper, c.in, c.pin, c.secret, kCheap, kNow);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_EQ(db_.blob("SELECT sealed_secret FROM staff_offline"), before);
  // Cost parameters that break an Argon2 rule stop the seal too.
  auto r = seal_offline_pass(db_.raw(), pepper_, input_for("m2"), "1234", SecretString("x"),
                             KdfParams{8, 0, 1}, kNow);
  EXPECT_EQ(r.error(), std::string(pass_texts::kKdfParamsPrefix) + "Time cost is too small");
  // The failed seal was for m2, who had no row, so a count still at 1 shows that nothing was
  // inserted.
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 1);
}

TEST_F(PassStoreTest, SameSecretAndPinSealDifferently) {
  ASSERT_TRUE(seal(input_for("a")).ok());
  ASSERT_TRUE(seal(input_for("b")).ok());
  EXPECT_NE(db_.blob("SELECT sealed_secret FROM staff_offline WHERE membership_id='a'"),
            db_.blob("SELECT sealed_secret FROM staff_offline WHERE membership_id='b'"));
  // Every pass sealed under one pepper carries the same check value.
  EXPECT_EQ(db_.blob("SELECT key_check FROM staff_offline WHERE membership_id='a'"),
            db_.blob("SELECT key_check FROM staff_offline WHERE membership_id='b'"));
}

// ---- Listing ----

TEST_F(PassStoreTest, ListsInByteOrderOfNamesWithDamagedGrantsAsNull) {
  ASSERT_TRUE(seal(input_for("1", "яна")).ok());
  ASSERT_TRUE(seal(input_for("2", "bob")).ok());
  ASSERT_TRUE(seal(input_for("3", "Zed")).ok());
  ASSERT_TRUE(seal(input_for("4", "Анна")).ok());
  db_.exec("UPDATE staff_offline SET grants = '{not json' WHERE membership_id = '2'");
  auto rows = list();
  ASSERT_EQ(rows.size(), 4u);
  // Names compare by UTF-8 bytes: Z is 5A, b is 62, А starts with D0 and я with D1. Capitals
  // therefore come before small Latin letters, and a case-blind order would put bob first.
  EXPECT_EQ(rows[0].name, "Zed");
  EXPECT_EQ(rows[1].name, "bob");
  EXPECT_EQ(rows[2].name, "Анна");
  EXPECT_EQ(rows[3].name, "яна");
  // Unreadable grants cost the member only the grants; the row stays in the list and the listing
  // succeeds.
  EXPECT_TRUE(rows[1].grants.is_null());
}

TEST_F(PassStoreTest, ListFailsWholeOnAWrongColumnType) {
  ASSERT_TRUE(seal(input_for("1", "a")).ok());
  ASSERT_TRUE(seal(input_for("2", "b")).ok());
  // SQLite stores text that is not a number even in an integer column of an ordinary table, so the
  // wrong type really reaches the reader.
  db_.exec("UPDATE staff_offline SET issued_at = 'soon' WHERE membership_id = '2'");
  auto rows = list_offline_passes_locked(db_.shared());
  ASSERT_FALSE(rows.ok());
  // The index counts from zero, so 4 is the fifth column, matching the place of issued_at in
  // OfflinePassRow. Reordering the selected columns changes this text.
  EXPECT_EQ(rows.error(), std::string(pass_texts::kDbErrorPrefix) +
                              "Invalid column type Text at index: 4, name: issued_at");
}

// ---- Roster ----

std::vector<RosterEntry> roster(const char* text) { return *read_roster(Json::parse(text)); }

TEST_F(PassStoreTest, RosterRemovesRenamesAndFillsVersions) {
  SealInput v3 = input_for("v3", "old");
  SealInput v3b = input_for("v3b", "old");
  SealInput v_null = input_for("vnull", "old");
  v_null.pin_version.reset();
  SealInput gone = input_for("gone");
  SealInput changed = input_for("changed");
  for (const auto& in : {v3, v3b, v_null, gone, changed}) ASSERT_TRUE(seal(in).ok());
  db_.exec("INSERT INTO device_login_failures (at) VALUES (1)");
  db_.exec("UPDATE staff_offline SET failed_attempts = 2 WHERE membership_id = 'v3'");

  // Stored versions are 3 except for vnull, which has none. A missing entry or a differing version
  // (3 against 4) removes the pass; no version in the entry keeps the stored one; a stored null
  // takes the given 9. Grants are replaced only when given and not null. The first entry for an id
  // wins, since 99 would otherwise remove v3, and an entry without a pass creates none.
  auto removed = apply_pass_roster_locked(db_.shared(), roster(R"([
      {"membershipId":"v3","name":"new v3"},
      {"membershipId":"v3b","name":"new v3b","grants":{},"pinVersion":3},
      {"membershipId":"vnull","name":"new vnull","grants":null,"pinVersion":9},
      {"membershipId":"changed","name":"x","pinVersion":4},
      {"membershipId":"v3","name":"second entry does not count","pinVersion":99},
      {"membershipId":"nobody","name":"ignored"}])"));
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 2u);  // gone, changed

  auto rows = list();
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, OfflinePassRow> by_id;
  for (auto& r : rows) by_id[r.membership_id] = r;
  EXPECT_EQ(by_id["v3"].name, "new v3");
  EXPECT_EQ(by_id["v3"].pin_version, 3);
  EXPECT_EQ(json::write_canonical(by_id["v3"].grants), R"({"orders":["take"]})");
  EXPECT_EQ(json::write_canonical(by_id["v3b"].grants), "{}");
  EXPECT_EQ(by_id["vnull"].pin_version, 9);
  EXPECT_EQ(json::write_canonical(by_id["vnull"].grants), R"({"orders":["take"]})");
  // Lockout bookkeeping is not the roster's business.
  EXPECT_EQ(db_.scalar("SELECT failed_attempts FROM staff_offline WHERE membership_id='v3'"), 2);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM device_login_failures"), 1);

  // An empty roster means that nobody is a member, so it removes every pass. A caller must not
  // pass an empty list to stand for a roster it failed to fetch.
  auto all_gone = apply_pass_roster_locked(db_.shared(), {});
  ASSERT_TRUE(all_gone.ok());
  EXPECT_EQ(*all_gone, 3u);
  EXPECT_TRUE(list().empty());
}

TEST_F(PassStoreTest, RosterFailureAppliesNothing) {
  ASSERT_TRUE(seal(input_for("a", "old a")).ok());
  ASSERT_TRUE(seal(input_for("b", "old b")).ok());
  // A trigger makes the second update fail after the first succeeded.
  db_.exec(
      "CREATE TRIGGER no_b BEFORE UPDATE ON staff_offline WHEN old.membership_id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'b is frozen'); END");
  auto r = apply_pass_roster_locked(
      db_.shared(),
      roster(R"([{"membershipId":"a","name":"new a"},{"membershipId":"b","name":"new b"}])"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(pass_texts::kDbErrorPrefix) + "b is frozen");
  // RAISE(ABORT) undoes only the statement that failed, so the new name of a would remain unless
  // the whole roster ran in one transaction that was rolled back.
  EXPECT_EQ(db_.blob("SELECT name FROM staff_offline WHERE membership_id = 'a'"), "old a");
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(sqlite3_get_autocommit(db_.raw()), 1);
}

// ---- Forgetting and wiping ----

TEST_F(PassStoreTest, ForgetAndWipe) {
  ASSERT_TRUE(seal(input_for("a")).ok());
  ASSERT_TRUE(seal(input_for("b")).ok());
  db_.exec("INSERT INTO device_login_failures (at) VALUES (1), (2)");
  ASSERT_TRUE(delete_offline_pass_locked(db_.shared(), "a").ok());
  // Forgetting a member who has no pass succeeds, so callers need not check first.
  ASSERT_TRUE(delete_offline_pass_locked(db_.shared(), "nobody").ok());
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 1);
  // The wrong-PIN list belongs to the till, not to a member, so forgetting one pass leaves it
  // alone and only the wipe clears it.
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM device_login_failures"), 2);
  ASSERT_TRUE(wipe_offline_passes_locked(db_.shared()).ok());
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 0);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM device_login_failures"), 0);
}

TEST_F(PassStoreTest, PoisonedConnectionRefusesEveryEntryPoint) {
  db_.shared().poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(list_offline_passes_locked(db_.shared()).error(), poisoned);
  EXPECT_EQ(apply_pass_roster_locked(db_.shared(), {}).error(), poisoned);
  EXPECT_EQ(delete_offline_pass_locked(db_.shared(), "a").error(), poisoned);
  EXPECT_EQ(wipe_offline_passes_locked(db_.shared()).error(), poisoned);
  // Uses the default config, so this call pays for the full 64 MiB derivation before it reaches
  // the poisoned lock.
  EXPECT_EQ(
      seal_offline_pass_locked(db_.shared(), pepper_, input_for("a"), "1234", SecretString("x"))
          .error(),
      poisoned);
  // Member a has no pass, yet the answer is an error rather than a NoPass status: the lock is
  // refused before the row is looked up.
  EXPECT_EQ(open_offline_pass_locked(db_.shared(), pepper_, "a", "1234", "device-1").error(),
            poisoned);
}

// The costly key derivation runs before the connection is locked, so that a login's seal keeps
// no other database user waiting: with the lock broken, a seal whose derivation cannot run
// reports the derivation, and a good seal the lock.
TEST_F(PassStoreTest, SealDerivesItsKeyBeforeTakingTheConnection) {
  db_.shared().poison();
  PassStoreConfig bad_cost;
  bad_cost.seal_params = KdfParams{8, 0, 1};
  auto r = seal_offline_pass_locked(db_.shared(), pepper_, input_for("a"), "1234",
                                    SecretString("x"), bad_cost);
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 makes this a test for the prefix, leaving the rest of the
  // message free.
  EXPECT_EQ(r.error().rfind(pass_texts::kKdfParamsPrefix, 0), 0u) << r.error();
  PassStoreConfig cheap;
  cheap.seal_params = kCheap;
  EXPECT_EQ(seal_offline_pass_locked(db_.shared(), pepper_, input_for("a"), "1234",
                                     SecretString("x"), cheap)
                .error(),
            "poisoned lock: another task failed inside");
}

TEST_F(PassStoreTest, DatabaseFailuresCarryThePrefix) {
  // Removes the table so that SQLite itself produces the error; its message must follow the prefix
  // unchanged.
  db_.exec("DROP TABLE staff_offline");
  auto r = delete_offline_pass_locked(db_.shared(), "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(pass_texts::kDbErrorPrefix) + "no such table: staff_offline");
}

}  // namespace
}  // namespace till::offline_pass
