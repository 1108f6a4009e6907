/*
 * Checks that a property stores and notifies only when the value written differs from the current
 * one. The model's setters hand the field, the new value and a signal-emitting callback to
 * assignIfChanged, and the tests count the calls through Qt's signals and directly.
 */
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <QObject>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ploven::observablePropertyTests {

// A model as the views will see it: properties read and written through Qt's meta-object system.
class StatusModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(int loadedCount READ loadedCount WRITE setLoadedCount NOTIFY loadedCountChanged)

public:
    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(QString message) {
        // The callback runs after the field has been assigned, so a slot that reads the property
        // back sees the new message.
        assignIfChanged(errorMessage_, std::move(message), [this] { emit errorMessageChanged(); });
    }
    int loadedCount() const { return loadedCount_; }
    void setLoadedCount(int count) {
        assignIfChanged(loadedCount_, count, [this] { emit loadedCountChanged(); });
    }

signals:
    void errorMessageChanged();
    void loadedCountChanged();

private:
    QString errorMessage_;
    // Starting from 0 makes a first write of 0 no change, which the test relies on.
    int loadedCount_ = 0;
};

TEST(ObservablePropertyTests, OnlyAWriteOfADifferentValueStoresAndNotifies) {
    StatusModel model;
    std::vector<QString> notified;
    QObject::connect(&model, &StatusModel::errorMessageChanged, [&] { notified.push_back(model.errorMessage()); });
    int countNotifications = 0;
    QObject::connect(&model, &StatusModel::loadedCountChanged, [&] { ++countNotifications; });

    // Writing by name goes through the meta-object to the WRITE setter, so it must behave as a
    // direct call does. The second, equal message is not notified.
    model.setProperty("errorMessage", QString("PLOVEN could not apply the Local memory budget."));
    model.setProperty("errorMessage", QString("PLOVEN could not apply the Local memory budget."));
    model.setErrorMessage(QString());
    model.setLoadedCount(0);
    model.setProperty("loadedCount", 2);
    model.setLoadedCount(2);

    // The null string written last differs from the message and so is notified; Qt compares a null
    // string equal to an empty one. For the count, 0 matches the initial value, 2 is a change and
    // the second 2 is not: one notification.
    EXPECT_EQ(notified, (std::vector<QString>{"PLOVEN could not apply the Local memory budget.", ""}));
    EXPECT_EQ(countNotifications, 1);
    EXPECT_EQ(model.property("loadedCount").toInt(), 2);
}

// Value equality, not identity: an equal optional or container is no change.
TEST(ObservablePropertyTests, EqualityIsByValue) {
    std::optional<std::vector<int>> field = std::vector{1, 2};
    int calls = 0;
    // The result tells whether the value changed. Here {1, 2} meets a separately built {1, 2};
    // next, an empty optional replaces it, and then empty meets empty, so the callback runs once.
    EXPECT_FALSE(assignIfChanged(field, std::optional(std::vector{1, 2}), [&] { ++calls; }));
    EXPECT_TRUE(assignIfChanged(field, std::optional<std::vector<int>>(), [&] { ++calls; }));
    EXPECT_FALSE(assignIfChanged(field, std::optional<std::vector<int>>(), [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(field.has_value());
}

}  // namespace ploven::observablePropertyTests

#include "ObservablePropertyTests.moc"
