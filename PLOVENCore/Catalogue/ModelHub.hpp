#pragma once

#include <string_view>

namespace ploven {

// The public model hub the application downloads models from; recorded with every licence
// acknowledgement.
inline constexpr std::string_view modelHubHost = "huggingface.co";

}  // namespace ploven
