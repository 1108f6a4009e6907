#pragma once

#include "tools/WindowRenderer/RenderSupport.hpp"

namespace ploven::render {

// The session inspector beside a completed request: its request sections, its budget, memory
// reservation and timings, its stored attachments verified and audited, and its lifecycle and errors.
bool renderInspectorWindows(RenderContext& context);

}  // namespace ploven::render
