#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The session inspector beside a completed request with its budget, memory reservation and metrics,
// with stored attachments verified, and narrowed to its least width.
bool renderInspectorWindows(RenderContext& context);

}  // namespace ploven::render
