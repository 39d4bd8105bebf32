/*
 * Checks the command frame and the language flag against the fixture's temporary database. The
 * frame must give a missing store, a throwing body and a body's own failure three different texts,
 * and pass a value through.
 */
#include "store/till_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using testing::StoreFixture;

class TillStoreTest : public StoreFixture {};

TEST_F(TillStoreTest, CommandFrame) {
  ThreadPool pool(2, "blocking");
  std::shared_ptr<TillStore> none;
  auto no_db = run_store_unit(none, pool, [](TillStore&) -> Result<int> { return 1; });
  EXPECT_EQ(no_db.error(), "Местная база не открылась");

  // The exception must not reach the caller: it comes back as the text for an interrupted request.
  auto thrown = run_store_unit(
      till_, pool, [](TillStore&) -> Result<int> { throw std::runtime_error("unit failed"); });
  EXPECT_EQ(thrown.error(), "Запрос к местной базе прерван");

  auto failed =
      run_store_unit(till_, pool, [](TillStore&) -> Status { return fail("своя ошибка"); });
  EXPECT_EQ(failed.error(), "своя ошибка");

  auto value = run_store_unit(till_, pool, [](TillStore& t) -> Result<bool> { return t.kazakh(); });
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(*value);
}

TEST_F(TillStoreTest, LanguageFlag) {
  EXPECT_FALSE(read_kazakh_flag(*till_));
  set_kazakh_flag(*till_, true);
  EXPECT_TRUE(read_kazakh_flag(*till_));
  set_kazakh_flag(*till_, false);
  EXPECT_FALSE(read_kazakh_flag(*till_));
  // Reopening builds a new store, so true here comes from the constructor argument, not from the
  // earlier calls.
  reopen(true);
  EXPECT_TRUE(read_kazakh_flag(*till_));
  EXPECT_EQ(make_kitchen_texts(false).printed_here, "эта касса");
  EXPECT_EQ(make_kitchen_texts(false).not_printed,
            "Чек на кухню не напечатан на кассе — повторите печать или передайте устно");
}

}  // namespace
}  // namespace till::store
