// Builds a JSON object member by member in ascending byte order of the keys, the order its map
// keeps them in: each member goes in at the end without a search through the members before it.
// A key out of order still lands in its place (the map searches for it then); a key given twice
// keeps its first value. Used for the records the reducer writes over and over (lines, rounds,
// payments), whose members are known in advance. SortedReader reads the members of a source
// object the same way: for keys asked in ascending order it walks the source's members once
// instead of searching them for every key.
#pragma once

#include <string_view>
#include <utility>

#include "json/json.h"

namespace till::reducer {

class SortedReader {
 public:
  explicit SortedReader(const json::Json& source) : source_(source) {
    if (source.is_object()) {
      members_ = &source.get_ref<const json::Json::object_t&>();
      at_ = members_->begin();
    }
  }
  SortedReader(const SortedReader&) = delete;
  SortedReader& operator=(const SortedReader&) = delete;

  // The member under key, or nullptr. A key not after the one asked before is searched for.
  const json::Json* find(std::string_view key) {
    if (members_ == nullptr) return nullptr;
    if (key <= last_) return json::find_key(source_, key);
    last_ = key;
    // std::string_view compares bytes as unsigned values, the order the map keeps.
    while (at_ != members_->end() && std::string_view(at_->first) < key) ++at_;
    return at_ != members_->end() && std::string_view(at_->first) == key ? &at_->second : nullptr;
  }
  // A copy of the member under key; null when there is none.
  json::Json copy(std::string_view key) {
    const json::Json* found = find(key);
    return found != nullptr ? *found : json::Json();
  }

 private:
  const json::Json& source_;
  const json::Json::object_t* members_ = nullptr;
  json::Json::object_t::const_iterator at_;
  // The key asked before; empty at first, so only an empty key asked first is searched for.
  std::string_view last_;
};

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
  // The same read through a reader that walks the source once (keys asked in ascending order).
  void copy(SortedReader& source, const char* key) { put(key, source.copy(key)); }
  json::Json take() { return std::move(out_); }

 private:
  json::Json out_;
  json::Json::object_t& members_;
};

}  // namespace till::reducer
