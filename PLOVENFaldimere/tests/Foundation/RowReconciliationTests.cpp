#include "PLOVENFaldimere/Foundation/RowReconciliation.hpp"
#include "PLOVENFaldimere/tests/ListModelTestSupport.hpp"

#include <QAbstractListModel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::rowReconciliationTests {

using listModelTesting::ModelContractCheck;
using listModelTesting::ModelSignalLog;

namespace {

// Rows are (identity, text): the identity follows the row, a new text is a change of the row.
struct LetterRow {
    char id;
    int text = 0;
};

class LetterModel final : public RowReconciliation<QAbstractListModel> {
public:
    void show(const std::string& ids, int text = 0) {
        std::vector<LetterRow> target;
        for (const char id : ids) target.push_back({id, text});
        reconcile({}, rows_, std::move(target), [](const LetterRow& row) { return row.id; },
                  replacingChanged([](const LetterRow& before, const LetterRow& after) {
                      return before.text == after.text ? QList<int>() : QList<int>{Qt::DisplayRole};
                  }));
    }
    std::string ids() const {
        std::string text;
        for (const LetterRow& row : rows_) text += row.id;
        return text;
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return QString(QChar(rows_[static_cast<std::size_t>(index.row())].id)) + QString::number(rows_[static_cast<std::size_t>(index.row())].text);
    }

private:
    std::vector<LetterRow> rows_;
};

}  // namespace

// A search narrows and widens long lists: each follows in one walk, as runs of removals from the
// end or of insertions from the start; any other change takes the general way with its moves.
TEST(RowReconciliation, NarrowingWideningAndReorderingAnnounceTheFewestChanges) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<std::string> announced;
    };
    const std::vector<Case> cases{
        {"unchanged", "abcdef", "abcdef", {}},
        {"narrowed", "abcdefgh", "bcfh", {"remove 6..6", "remove 3..4", "remove 0..0"}},
        {"to nothing", "abc", "", {"remove 0..2"}},
        {"widened", "bcfh", "abcdefgh", {"insert 0..0", "insert 3..4", "insert 6..6"}},
        {"from nothing", "", "abc", {"insert 0..2"}},
        {"one moved", "abcd", "dabc", {"move 3->0"}},
        {"removed and added", "abcd", "abxd", {"remove 2..2", "insert 2..2"}},
    };
    for (const Case& c : cases) {
        LetterModel model;
        model.show(c.before);
        const ModelContractCheck check(&model);
        ModelSignalLog log(model);
        model.show(c.after);
        EXPECT_EQ(model.ids(), c.after) << c.name;
        EXPECT_EQ(log.lines, c.announced) << c.name;
    }
}

TEST(RowReconciliation, RowsThatStayAreUpdatedInPlaceWhenTheListNarrowsOrWidens) {
    LetterModel model;
    model.show("abcd");
    const ModelContractCheck check(&model);
    ModelSignalLog log(model);
    model.show("bd", 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"remove 2..2", "remove 0..0", "change 0 [display]", "change 1 [display]"}));
    log.clear();
    model.show("abcd", 1);
    // The inserted rows come in new; only the rows that stayed were there to change.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"insert 0..0", "insert 2..2"}));
    EXPECT_EQ(model.data(model.index(3), Qt::DisplayRole).toString(), "d1");
}

}  // namespace ploven::rowReconciliationTests
