// The Local Models view model over the workspace: its rows, the per-model consents that live only as
// long as the view, the details and removal flow, and what the view shows of the workspace's
// refusals and failures. No window.

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/tests/ModelCatalogue/ModelCatalogueTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace ploven::localModelsViewModelTests {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;

// Puts the view model on top of a settled workspace whose library belongs to the test runtime. A
// test sets a model's state in that library or calls the view as its page would, then reads back
// the rows, the summaries and the details map. Qt's model tester watches the rows meanwhile, and
// in fatal mode a broken item-model rule ends the whole test program instead of failing one check.
// The workspace has to outlive the view, and results of asynchronous work need the event loop to
// spin before they can be read.
class LocalModelsViewModelTests : public catalogueViewTesting::USEnglishTest {
protected:
    void SetUp() override {
        catalogueViewTesting::USEnglishTest::SetUp();
        model_ = settledModel(fixture_, runtime_.dependencies());
        // The factory returns a plain pointer, and the fixture takes ownership of it here.
        view_.reset(LocalModelsViewModel::forWorkspace(*model_));
        tester_ = std::make_unique<QAbstractItemModelTester>(view_->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Undoes SetUp in reverse order: the tester watches the view's rows, and the view works on the
    // workspace model.
    void TearDown() override {
        tester_.reset();
        view_.reset();
        model_.reset();
        catalogueViewTesting::USEnglishTest::TearDown();
    }
    QString rowID(int row) const { return view_->rows()->index(row).data(ModelCatalogueListModel::IDRole).toString(); }
    // The details are a map that holds a list of maps. Without an "actions" entry the result is an
    // empty list, not an error.
    QVariantList actionTexts() const {
        QVariantList texts;
        for (const QVariant& element : view_->details().value("actions").toList()) texts.append(element.toMap().value("text"));
        return texts;
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<LocalModelsViewModel> view_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(LocalModelsViewModelTests, TheTableSearchesFiltersAndSortsWithoutLosingTheTotal) {
    ASSERT_EQ(view_->rows()->rowCount(), 3);
    EXPECT_EQ(view_->capacitySummary(), "Configured Local budget: 16 GiB \u00B7 0 models eligible for download");
    // Being not installed is what makes a model eligible here, so one changed state moves the
    // count from 0 to 1 and the noun to its singular.
    runtime_.library->setState("CM-B", LocalModelState::notInstalled);
    EXPECT_EQ(view_->capacitySummary(), "Configured Local budget: 16 GiB \u00B7 1 model eligible for download");
    // The 37 characters end right after "Mini". What follows is left out of the comparison.
    EXPECT_EQ(view_->envelopeSummary().left(37), "3 of 3 individual envelopes fit. Mini");

    view_->setFilter("canInstall");
    ASSERT_EQ(view_->rows()->rowCount(), 1);
    EXPECT_EQ(rowID(0), "CM-B");
    // The filter reduces the rows to one, but the total still counts the whole catalogue.
    EXPECT_EQ(view_->visibleSummary(), "Showing 1 of 3 models");

    EXPECT_TRUE(view_->hasRefinements());
    view_->setFilter("bogus");
    EXPECT_EQ(view_->filter(), "canInstall") << "an unknown raw value changes nothing";

    view_->clearRefinements();
    view_->setQuery(" ");
    EXPECT_TRUE(view_->hasRefinements()) << "white space counts as a query";
    EXPECT_EQ(view_->rows()->rowCount(), 3);
    // The lower-case query finds "CM-C", so the search ignores case.
    view_->setQuery("cm-c");
    EXPECT_EQ(view_->rows()->rowCount(), 1) << "the display name holds the id in these fixtures";
    view_->clearRefinements();
    EXPECT_FALSE(view_->hasRefinements());
    EXPECT_EQ(view_->rows()->rowCount(), 3);
}

TEST_F(LocalModelsViewModelTests, ConsentsArePerModelAndLastOnlyAsLongAsTheView) {
    // Both models have to be not installed, because the consent boxes and the install button
    // belong to that state.
    runtime_.library->setState("CM-A", LocalModelState::notInstalled);
    runtime_.library->setState("CM-B", LocalModelState::notInstalled);
    view_->openDetails("CM-A");
    EXPECT_EQ(view_->details().value("consent"), "checkBoxes");
    view_->setTermsAccepted("CM-A", true);
    // The button is already listed after the first consent. Only its enabled flag waits for the
    // second.
    EXPECT_EQ(actionTexts(), QVariantList{"Download & Install"});
    EXPECT_FALSE(view_->details().value("actions").toList()[0].toMap().value("isEnabled").toBool()) << "one consent is not enough";
    view_->setNetworkAuthorized("CM-A", true);
    EXPECT_TRUE(view_->details().value("actions").toList()[0].toMap().value("isEnabled").toBool());

    view_->openDetails("CM-B");
    EXPECT_FALSE(view_->details().value("termsAccepted").toBool()) << "another model's box starts off";
    // Going back shows that the tick was kept under the model's id and not lost when the other
    // details opened.
    view_->openDetails("CM-A");
    EXPECT_TRUE(view_->details().value("termsAccepted").toBool());
    // Taking back one consent leaves the other alone: the terms set becomes empty while the
    // network set still holds CM-A.
    view_->setTermsAccepted("CM-A", false);
    EXPECT_EQ(view_->acceptedTerms(), std::set<std::string>{});
    EXPECT_EQ(view_->acceptedNetwork(), std::set<std::string>{"CM-A"});

    // A second view over the same workspace. It would see the consent if the workspace kept it, so
    // its empty set shows that the first view alone holds it.
    std::unique_ptr<LocalModelsViewModel> reopened(LocalModelsViewModel::forWorkspace(*model_));
    EXPECT_TRUE(reopened->acceptedNetwork().empty()) << "a new view starts without consents";
}

TEST_F(LocalModelsViewModelTests, TheMemorySummaryCountsTheMachineInTheBudgetsWholeGiB) {
    LocalModelsViewModel::Host host;
    host.localMemoryBudgetGiB = [] { return std::int64_t{4}; };
    // 23.5 GiB of memory is the 23 GiB every other page names; what is free now keeps its fraction.
    host.systemMemory = [] { return SystemMemorySnapshot{(std::uint64_t{47} << 30) / 2, (std::uint64_t{123} << 30) / 10}; };
    // Built directly from a library and a host, without a workspace, so the test chooses the
    // memory figures itself.
    const LocalModelsViewModel view(*runtime_.library, std::move(host));
    EXPECT_EQ(view.systemMemorySummary(), QString::fromUtf8("This computer: 23 GiB physical \u00B7 12.3 GiB currently available (approx.)"));
}

TEST_F(LocalModelsViewModelTests, TheRemovalConfirmationNamesTheSizeAndClosingTheDetailsDropsIt) {
    view_->openDetails("CM-C");
    // This only asks for confirmation. The deletion starts with confirmRemoval, which this test
    // never calls.
    view_->perform("requestRemoval", "CM-C");
    EXPECT_EQ(view_->pendingRemovalModelID(), "CM-C");
    EXPECT_EQ(view_->removalButtonText(), "Delete 4 KiB");
    EXPECT_EQ(view_->removalMessage(),
              "PLOVEN will unload Tiny CM-C and remove approximately 4 KiB of app-managed model files. Sessions and "
              "licence acknowledgement history are retained.");
    view_->closeDetails();
    // Closing clears the pending removal as well as the selection, so details opened later do not
    // come up with an old confirmation.
    EXPECT_TRUE(view_->pendingRemovalModelID().isEmpty());
    EXPECT_TRUE(view_->selectedDetailModelID().isEmpty());
    EXPECT_EQ(runtime_.library->state("CM-C"), LocalModelState::installed) << "nothing was deleted";
}

// The workspace reports refusals and failures of these actions in its own message; the view shows them
// too, where the user asked for the action.
TEST_F(LocalModelsViewModelTests, RefusalsAndFailuresOfTheHostsActionsAreShownInTheView) {
    view_->openDetails("CM-A");
    view_->perform("designateFallback", "CM-A");
    EXPECT_EQ(view_->actionFailure(), "Only the installed, validated protected-fallback catalogue model can be designated.");
    view_->acknowledgeActionFailure();
    EXPECT_TRUE(view_->actionFailure().isEmpty());

    // The hook has to be in place before runtimeClient below asks for a worker, or that worker
    // would not get the failing termination.
    runtime_.prepareWorker = [](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
        // The worker reports that it could not be terminated. The removal must unload the model
        // first, so it fails here and CM-C stays installed.
        worker.onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    };
    const UUID holder = sessionUsing(*model_, WorkspaceRuntime::model("CM-C"));
    model_->runtimeClient(holder);
    // Together with the session above, this makes CM-C a model in use, held by that session's
    // worker.
    model_->markModelLoaded("CM-C", holder);
    view_->openDetails("CM-C");
    view_->perform("requestRemoval", "CM-C");
    view_->confirmRemoval();
    EXPECT_TRUE(view_->pendingRemovalModelID().isEmpty()) << "cleared at once";
    // The removal goes on after confirmRemoval returns, so its failure only arrives while the
    // event loop spins.
    ASSERT_TRUE(spinUntil([&] { return !view_->actionFailure().isEmpty(); }));
    EXPECT_TRUE(view_->actionFailure().startsWith("PLOVEN could not delete this managed Local model: "));
    EXPECT_EQ(runtime_.library->state("CM-C"), LocalModelState::installed);

    // An error of something else, while the view waits for nothing, stays the workspace's.
    view_->acknowledgeActionFailure();
    // The view has no action of its own under way by now, so this workspace message is not taken
    // for the outcome of one.
    model_->setErrorMessage("Unrelated failure.");
    EXPECT_TRUE(view_->actionFailure().isEmpty());
}

TEST_F(LocalModelsViewModelTests, TheViewReadsTheStoredBudgetWithoutWritingIt) {
    // The old view and workspace are dropped first, because this test needs a workspace made with
    // other dependencies.
    view_.reset();
    tester_.reset();
    model_.reset();
    WorkspaceModel::Dependencies dependencies = runtime_.dependencies();
    // Without the override the budget comes from the stored defaults, which is the path under
    // test.
    dependencies.localMemoryBudgetGiBOverride.reset();
    model_ = settledModel(fixture_, std::move(dependencies));
    UserDefaults defaults = UserDefaults::standard();
    // Far above what is accepted, so a clamped reading can be told apart from the stored number.
    defaults.setInteger(LocalMemoryBudget::defaultsKey, 100000);
    view_.reset(LocalModelsViewModel::forWorkspace(*model_));
    const std::int64_t clamped = model_->localMemoryBudgetGiB(defaults);
    // The upper limit itself is not fixed here. The test asks only for a smaller value and then
    // expects the view to show that same value.
    EXPECT_LT(clamped, 100000);
    EXPECT_TRUE(view_->capacitySummary().startsWith(QStringLiteral("Configured Local budget: %1 GiB").arg(clamped)));
    EXPECT_EQ(UserDefaults::standard().integer(LocalMemoryBudget::defaultsKey), 100000) << "drawing never writes the defaults";
    // This has to stay after the check for 100000, since this reading writes the clamped value
    // back to the defaults.
    EXPECT_EQ(model_->persistedLocalMemoryBudgetGiB(defaults), clamped);
    EXPECT_EQ(UserDefaults::standard().integer(LocalMemoryBudget::defaultsKey), clamped) << "the persisted reading still mends it";
}

TEST_F(LocalModelsViewModelTests, OnlyHttpsLinksAreOpened) {
    // False means that the link was refused. Besides the schemes that are no web address at all,
    // plain http is turned down as well.
    EXPECT_FALSE(view_->openLink("http://example.org/terms"));
    EXPECT_FALSE(view_->openLink("file:///etc/passwd"));
    EXPECT_FALSE(view_->openLink("javascript:alert(1)"));
}

}  // namespace ploven::localModelsViewModelTests
