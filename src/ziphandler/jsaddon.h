// The add-on script that follows the bytes of pureengine.js. Built from jsaddon.js.
#pragma once

#include <string_view>

namespace ziphost {

extern const std::string_view kJSAddon;

}  // namespace ziphost
