#pragma once

// The colour scheme a window is drawn in. It lives in the lowest module that draws in a scheme, the
// announcement views, so that the application shell and these views share the one type.

namespace ploven {

enum class PLOVENColorScheme { light, dark };

}  // namespace ploven
