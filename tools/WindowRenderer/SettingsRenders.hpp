#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The settings window at the Standard and Extra Large font sizes: every category, the models page's
// three tabs (two installed models, one disabled) and the info page's two tabs.
bool renderSettingsWindows(RenderContext& context);

}  // namespace ploven::render
