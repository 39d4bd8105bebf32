/*
 * Joins the boot snapshot's reads to the local store, the settings, the offline passes and the
 * device key. make_bridge_sources returns a BridgeSources whose callables do their reading when
 * called, not when built; a missing subsystem leaves its callable empty or, for the local store, a
 * callable that returns nullptr. add_device_read fills in one more callable on sources that
 * already exist. The callables share ownership of the store, connection or network state they
 * read, so they stay usable after the caller drops its own pointers.
 */
#include "app/commands/sources.h"

#include "app/commands/passes.h"
#include "net/device.h"
#include "settings/app_config.h"
#include "settings/config_file.h"
#include "store/meta.h"
#include "store/ref_cache.h"

namespace till::app {

namespace {

class TillStoreReads : public LocalStoreReads {
 public:
  explicit TillStoreReads(std::shared_ptr<store::TillStore> store) : store_(std::move(store)) {}

  // Three outcomes: a failure when the query or the payload's parsing fails, an empty optional
  // when the kind has no entry, else an object with payload and fetchedAt.
  Result<std::optional<json::OrderedJson>> load_ref_entry(std::string_view kind) override {
    auto entry = store::load_ref_entry(store_->db(), std::string(kind));
    if (!entry) return fail(std::move(entry).error());
    if (!entry->has_value()) return std::optional<json::OrderedJson>();
    // The payload goes into the snapshot as the JSON document it is, as ldb_ref_get answers it.
    auto payload = json::parse_ordered((*entry)->payload);
    if (!payload) return fail(std::move(payload).error());
    json::OrderedJson o = json::OrderedJson::object();
    o["payload"] = std::move(payload).value();
    o["fetchedAt"] = (*entry)->fetched_at;
    return std::optional<json::OrderedJson>(std::move(o));
  }
  Result<std::map<std::string, std::string>> load_all_meta() override {
    return store::load_all_meta(store_->db());
  }
  Result<std::optional<std::string>> read_meta_value(std::string_view key) override {
    return store::read_meta_value(store_->db(), std::string(key));
  }

 private:
  std::shared_ptr<store::TillStore> store_;
};

}  // namespace

std::shared_ptr<LocalStoreReads> local_store_reads(std::shared_ptr<store::TillStore> store) {
  if (!store) return nullptr;
  return std::make_shared<TillStoreReads>(std::move(store));
}

json::OrderedJson settings_as_read() { return app_config_to_json(load_settings()); }

std::shared_ptr<BridgeSources> make_bridge_sources(std::shared_ptr<store::TillStore> store) {
  auto sources = std::make_shared<BridgeSources>();
  auto reads = local_store_reads(std::move(store));
  sources->local_store = [reads] { return reads; };
  sources->load_config = [] { return settings_as_read(); };
  return sources;
}

std::shared_ptr<BridgeSources> make_bridge_sources(
    std::shared_ptr<store::TillStore> store, const Result<std::shared_ptr<localdb::SharedDb>>& db) {
  auto sources = make_bridge_sources(std::move(store));
  if (db) {
    // Captures a copy of the connection's shared_ptr, because `db` is only a reference to the
    // caller's Result.
    sources->pass_list = [conn = db.value()]() -> std::optional<Result<json::OrderedJson>> {
      return pass_list(*conn);
    };
  }
  return sources;
}

void add_device_read(BridgeSources& sources, std::shared_ptr<net::NetState> net) {
  // Without a network state the callable stays as it was; a later call with one replaces the
  // callable set before.
  if (!net) return;
  sources.read_boot_device_key = [net = std::move(net)]() -> Result<json::OrderedJson> {
    auto status = net::read_boot_device_key(*net);
    if (!status) return fail(std::move(status).error());
    return json::parse_ordered(net::device_status_to_json(*status));
  };
}

}  // namespace till::app
