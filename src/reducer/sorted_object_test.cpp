#include "reducer/sorted_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::J;

// Keys around the source's members: prefixes, longer keys, bytes above 0x7F (after every ASCII
// byte in the map's order) and the empty key.
const std::vector<std::string> kAsked = {
    "", "a", "ab", "abc", "b", "id", "idx", "name", "qty", "z", "\xD0\xB0", "\xD0\xB0\xD0\xB1"};

// What a lookup answers for each key, as text ("-" for none).
std::vector<std::string> answers(const Json& source, const std::vector<std::string>& keys,
                                 bool through_reader) {
  SortedReader in(source);
  std::vector<std::string> out;
  for (const auto& key : keys) {
    const Json* found = through_reader ? in.find(key) : json::find_key(source, key);
    out.push_back(found != nullptr ? json::write_canonical(*found) : "-");
  }
  return out;
}

TEST(SortedReader, AnswersWhatALookupAnswersForKeysInOrderAndOutOfOrder) {
  const Json sources[] = {
      J(R"({"a":1,"abc":2,"id":"L1","name":"Плов","qty":3,"z":null,"а":"ru"})"),
      J(R"({"":0,"ab":[1],"b":{"c":1},"idx":false,"аб":"ru2"})"),
      J("{}"),
      J("[1,2]"),
      J("null"),
  };
  const std::vector<std::vector<std::string>> orders = {
      kAsked, {kAsked.rbegin(), kAsked.rend()}, {"id", "id", "a", "qty", "name", "z"}};
  for (const Json& source : sources) {
    for (const auto& keys : orders) {
      EXPECT_EQ(answers(source, keys, true), answers(source, keys, false))
          << json::write_canonical(source);
    }
  }
}

TEST(SortedObject, CopiesThroughAReaderKeepTheMembersAndTheirOrder) {
  const Json line = J(R"({"qty":2,"id":"L1","name":"Плов","comment":null,"extra":1})");
  SortedReader in(line);
  SortedObject out;
  out.copy(in, "comment");
  out.copy(in, "id");
  out.copy(in, "missing");
  out.copy(in, "qty");
  EXPECT_EQ(json::write_canonical(out.take()),
            R"({"comment":null,"id":"L1","missing":null,"qty":2})");
}

}  // namespace
}  // namespace till::reducer
