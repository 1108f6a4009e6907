/*
 * Compares the full text of maintenance errors with literal sentences, so a changed word, count or
 * order of arguments fails the test. The table pairs an error from a factory function with its
 * expected message, and one loop reads what() for the lot.
 */
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::maintenanceErrorTests {

TEST(PLOVENMaintenanceError, EachCaseCarriesItsSentenceWithPlainDecimalCounts) {
    using Error = PLOVENMaintenanceError;
    // Counts such as 12345 and 1000 must appear without digit separators, and a zero is still
    // written out. Distinct numbers in a row show a swapped argument: partialClear(1, 2, 3, 4) has
    // to give 1 Session, 2 folders, 3 notebooks and 4 unassigned.
    const std::vector<std::pair<Error, std::string>> cases{
        {Error::modelInstallationUnavailable("Tiny CM-A"), "The managed installation directory for Tiny CM-A is unavailable."},
        {Error::partialRestore(2, 0, 12345, 7, "disk full"),
         "Restore stopped after writing 2 notebook(s), 0 folder(s), 12345 Session(s), and 7 attachment file(s). Already "
         "written records were not rolled back. Reason: disk full"},
        {Error::partialClear(1, 2, 3, 4, "store locked"),
         "Clearing stopped after deleting 1 Session(s), 2 folder(s), and 3 notebook(s), and unassigning 4 remaining "
         "Session(s). Completed changes were not rolled back. Reason: store locked"},
        {Error::partialFactoryReset(1000, "busy"),
         "Factory reset stopped after removing 1000 managed model installation(s). Removed models were not restored "
         "automatically. Preferences were not reset. Reason: busy"},
        {Error::activeRequest(), "Stop every active Local response before backup, restore, reset or deletion."},
        {Error::repositoryUnavailable(), "The required PLOVEN persistence repository is unavailable. Nothing was deleted."},
        {Error::unsupportedModelBackup(), "This model backup does not match an exact model revision in the controlled catalogue."},
        {Error::couldNotReleaseModels(), "PLOVEN could not release every loaded model. No managed model files were removed."},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(std::string(error.what()), message);
}

}  // namespace ploven::maintenanceErrorTests
