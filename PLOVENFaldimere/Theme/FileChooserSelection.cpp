/*
 * Keeps the selected rows and the anchor from which a Shift+click range is measured; plain and
 * toggle clicks move the anchor, a range does not.
 */
#include "PLOVENFaldimere/Theme/FileChooserSelection.hpp"

#include <algorithm>

namespace ploven {

void FileChooserSelection::setMultiple(bool multiple) {
    multiple_ = multiple;
    // A single selected row survives the switch to single selection.
    if (!multiple_ && rows_.size() > 1) clear();
}

void FileChooserSelection::click(int row, Click kind) {
    if (!multiple_) kind = Click::plain;
    if (kind == Click::range && !anchor_) kind = Click::plain;
    switch (kind) {
    case Click::plain:
        rows_ = {row};
        anchor_ = row;
        break;
    case Click::toggle:
        if (!rows_.erase(row)) rows_.insert(row);
        anchor_ = row;
        break;
    case Click::range:
        rows_.clear();
        // With anchor 3, a range click on 6 selects 3 to 6, and a following one on 1 selects 1 to
        // 3.
        for (int each = std::min(*anchor_, row); each <= std::max(*anchor_, row); ++each) rows_.insert(each);
        break;
    }
}

void FileChooserSelection::clear() {
    rows_.clear();
    anchor_.reset();
}

}  // namespace ploven
