#pragma once

// The colour scheme a window is drawn in, shared by the application's appearance, its theme and the
// announcement views.

namespace ploven {

enum class PLOVENColorScheme { light, dark };

}  // namespace ploven
