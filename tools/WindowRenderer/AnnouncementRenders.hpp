#pragma once

// The announcements window (pending and history, empty and with items, in the standard and a tech skin)
// and the settings card, over a feed this tool signs itself.

#include "tools/WindowRenderer/RenderSupport.hpp"

#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

namespace ploven::render {

// Gives the application the tool's feed, key and media; its start-up check never comes due.
void useRenderedAnnouncements(PLOVENApplicationDelegate::Dependencies& dependencies);
bool renderAnnouncementWindows(RenderContext& context);

}  // namespace ploven::render
