// Fills the bridge's sources (what the boot snapshot and lite_state read) from the subsystems built
// so far: the local store and the settings file. The setup step builds them once, after the local
// store opened or failed to, and registers the result in the state registry. The members of
// subsystems not built yet (offline passes, photo cache, device key, photo refresh) stay empty and
// count as absent. Any thread may call the functions it fills in (they block: blocking pool).
#pragma once

#include <memory>

#include "app/bridge_sources.h"
#include "net/net_state.h"
#include "store/till_store.h"

namespace till::app {

// The local store's reads over the Till's store; nullptr when the store did not open.
std::shared_ptr<LocalStoreReads> local_store_reads(std::shared_ptr<store::TillStore> store);

// The settings as read (config.json of the settings folder, or the defaults), as a record.
json::OrderedJson settings_as_read();

// Sources with the local store (may be nullptr) and the settings filled in.
std::shared_ptr<BridgeSources> make_bridge_sources(std::shared_ptr<store::TillStore> store);
// The same with the offline passes read from the database connection (none when it is missing).
std::shared_ptr<BridgeSources> make_bridge_sources(
    std::shared_ptr<store::TillStore> store, const Result<std::shared_ptr<localdb::SharedDb>>& db);

// Gives the sources the device key's state (what device_status answers), so that the boot
// snapshot tells the page whether the till is paired and with which server.
void add_device_read(BridgeSources& sources, std::shared_ptr<net::NetState> net);

}  // namespace till::app
