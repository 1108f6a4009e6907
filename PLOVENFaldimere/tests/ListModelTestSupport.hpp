#pragma once

// For the tests of the views' list models: the item-model contract checked by Qt's model tester
// for as long as a check lives (a broken rule fails the running test), and a log of what a model
// told its views, so that a test can say "one row changed" rather than "the list was rebuilt".

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::listModelTesting {

class ModelContractCheck {
public:
    explicit ModelContractCheck(QAbstractItemModel* model)
        : previous_(qInstallMessageHandler(&ModelContractCheck::report)),
          tester_(std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning)) {}
    ~ModelContractCheck() {
        tester_.reset();
        qInstallMessageHandler(previous_);
    }
    ModelContractCheck(const ModelContractCheck&) = delete;
    ModelContractCheck& operator=(const ModelContractCheck&) = delete;

private:
    static void report(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (context.category != nullptr && std::string_view(context.category) == "qt.modeltest" && type != QtDebugMsg) {
            ADD_FAILURE() << "item model contract: " << message.toStdString();
        }
    }
    QtMessageHandler previous_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

// Everything a model announced since the log was made (or cleared), one line per signal:
// "reset", "insert 0..1", "remove 3..3", "move 4->0", "change 2 [roles]".
class ModelSignalLog {
public:
    explicit ModelSignalLog(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { lines.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this](const QModelIndex& parent, int first, int last) {
            lines.push_back(where(parent) + "insert " + std::to_string(first) + ".." + std::to_string(last));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this](const QModelIndex& parent, int first, int last) {
            lines.push_back(where(parent) + "remove " + std::to_string(first) + ".." + std::to_string(last));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex& parent, int first, int, const QModelIndex&, int destination) {
                             lines.push_back(where(parent) + "move " + std::to_string(first) + "->" + std::to_string(destination));
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                             std::string line = where(topLeft.parent()) + "change " + std::to_string(topLeft.row());
                             if (bottomRight.row() != topLeft.row()) line += ".." + std::to_string(bottomRight.row());
                             std::string names;
                             for (const int role : roles) {
                                 if (!names.empty()) names += ",";
                                 names += topLeft.model()->roleNames().value(role).toStdString();
                             }
                             lines.push_back(line + " [" + names + "]");
                         });
    }
    std::vector<std::string> lines;
    void clear() { lines.clear(); }

private:
    // Rows under a parent are prefixed with the parent's row ("2/insert 0..0").
    static std::string where(const QModelIndex& parent) {
        return parent.isValid() ? where(parent.parent()) + std::to_string(parent.row()) + "/" : std::string();
    }
};

}  // namespace ploven::listModelTesting
