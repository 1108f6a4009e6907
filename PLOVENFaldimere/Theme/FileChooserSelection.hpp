#pragma once

// The rows selected in the application's own file chooser, by the clicks a file manager's list answers:
// a plain click selects its row alone, Ctrl+click adds or removes one, Shift+click selects the rows from
// the last plain or Ctrl-clicked row to this one. Without multiple selection every click is a plain one.
// Rows of folders are chosen only where the chooser chooses folders; elsewhere a click on one selects nothing.

#include <optional>
#include <set>

namespace ploven {

class FileChooserSelection {
public:
    enum class Click { plain, toggle, range };

    explicit FileChooserSelection(bool multiple = false) : multiple_(multiple) {}

    void setMultiple(bool multiple);
    void click(int row, Click kind);
    void clear();
    const std::set<int>& rows() const { return rows_; }

private:
    bool multiple_;
    std::set<int> rows_;
    std::optional<int> anchor_;
};

}  // namespace ploven
