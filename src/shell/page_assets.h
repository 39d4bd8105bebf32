// The page's asset description compiled into the executable by the asset packer (generated at
// build time from the Vite output). Constant data; any thread may call it.
#pragma once

#include "shell/assets.h"

namespace till::shell {

AssetDescription page_asset_description();

}  // namespace till::shell
