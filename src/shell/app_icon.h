// The program's icon, a PNG image built into the executable from src/shell/icons/app-icon.png.
#pragma once

#include <string_view>

namespace till::shell {

std::string_view app_icon_png();

}  // namespace till::shell
