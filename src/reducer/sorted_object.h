// Builds a JSON object member by member in ascending byte order of the keys, the order its map
// keeps them in: each member goes in at the end without a search through the members before it.
// A key out of order still lands in its place (the map searches for it then); a key given twice
// keeps its first value. Used for the records the reducer writes over and over (lines, rounds,
// payments), whose members are known in advance.
#pragma once

#include <utility>

#include "json/json.h"

namespace till::reducer {

class SortedObject {
 public:
  SortedObject() : out_(json::Json::object()), members_(out_.get_ref<json::Json::object_t&>()) {}
  SortedObject(const SortedObject&) = delete;
  SortedObject& operator=(const SortedObject&) = delete;

  void put(const char* key, json::Json value) {
    members_.emplace_hint(members_.end(), key, std::move(value));
  }
  // A copy of source's member under key; null when it has none.
  void copy(const json::Json& source, const char* key) {
    put(key, json::json_or_null(source, key));
  }
  json::Json take() { return std::move(out_); }

 private:
  json::Json out_;
  json::Json::object_t& members_;
};

}  // namespace till::reducer
