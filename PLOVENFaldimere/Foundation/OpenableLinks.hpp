#pragma once

#include <string_view>

namespace ploven {

// Whether `text` is an absolute https URL with a host and no user part: the only links the views
// hand to the desktop to open (a catalogue link of another scheme, http, file or javascript, is
// never offered).
bool isOpenableHttpsLink(std::string_view text);

}  // namespace ploven
