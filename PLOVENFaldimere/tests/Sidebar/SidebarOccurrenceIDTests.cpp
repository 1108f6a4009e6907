/*
 * Checks which of a session's several sidebar rows is the highlighted one, and how the place of a
 * row is written as a key and read back. The first test runs a table of sessions, preferred rows
 * and open sections through one selection function. The second takes the keys of the five kinds of
 * place through a round trip and then tries texts that must be refused. Both use the fixed
 * identifiers and small builders declared at the top.
 */
#include "PLOVENFaldimere/Sidebar/SidebarOccurrenceID.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploven::sidebarOccurrenceIDTests {
namespace {

using Location = SidebarOccurrenceID::Location;

// Fixed values rather than random ones, because the key test spells out the expected text of two
// of them.
const UUID notebook = *UUID::parse("10000000-0000-0000-0000-000000000001");
const UUID folder = *UUID::parse("20000000-0000-0000-0000-000000000002");
const UUID sessionID = *UUID::parse("30000000-0000-0000-0000-000000000003");
const UUID otherSession = *UUID::parse("40000000-0000-0000-0000-000000000004");

// Each record carries the same sessionID, so a preference built with otherSession always names a
// different session.
SidebarSession record(bool pinned, bool archived, std::optional<UUID> project, std::optional<UUID> inFolder) {
    return SidebarSession{sessionID, "Plans", pinned, archived, project, inFolder, Date::fromSecondsSinceReferenceDate(1)};
}

// Everything is open by default, so {} means all sections open and a case names only those it
// closes, as in {.pinned = false, .history = false}. Designated initialisers must keep the order
// of these fields.
struct Sections {
    bool pinned = true;
    bool notebooks = true;
    bool history = true;
    bool archive = true;
};

}  // namespace

TEST(SidebarOccurrenceID, SelectionPicksThePreferredOpenRowElseHistoryPinnedThenTheFilingPlace) {
    // This session has a row in Pinned, in History and in its folder, which makes it the one to
    // show the order of choice.
    const SidebarSession pinnedInFolder = record(true, false, notebook, folder);
    const SidebarSession archived = record(false, true, notebook, folder);
    const SidebarSession unfiledInFolder = record(false, false, std::nullopt, folder);
    const SidebarSession inNotebook = record(false, false, notebook, std::nullopt);
    const SidebarSession unpinned = record(false, false, notebook, folder);
    struct Case {
        const char* name;
        SidebarSession session;
        std::optional<SidebarOccurrenceID> preferred;
        Sections open;
        std::optional<Location> expected;
    };
    // A preferred row counts only if it belongs to this session, its section is open and the
    // session still stands there. For pinnedInFolder with Pinned preferred but closed, the
    // preference drops out and History is next. With Pinned and History both closed, the folder
    // row is left, and the notebook is used only for a session without a folder.
    const std::vector<Case> cases{
        {"archived: Archive whatever is preferred", archived, SidebarOccurrenceID{Location::history(), sessionID}, {}, Location::archive()},
        {"archived with Archive closed: none, even preferred there", archived, SidebarOccurrenceID{Location::archive(), sessionID},
         {.archive = false}, std::nullopt},
        {"no preference: History first", pinnedInFolder, std::nullopt, {}, Location::history()},
        {"preferred pinned row", pinnedInFolder, SidebarOccurrenceID{Location::pinned(), sessionID}, {}, Location::pinned()},
        {"preferred folder row", pinnedInFolder, SidebarOccurrenceID{Location::folder(folder), sessionID}, {}, Location::folder(folder)},
        {"History closed: Pinned", pinnedInFolder, std::nullopt, {.history = false}, Location::pinned()},
        {"History and Pinned closed: the folder, not the notebook", pinnedInFolder, std::nullopt,
         {.pinned = false, .history = false}, Location::folder(folder)},
        {"preferred row in a closed section is not used", pinnedInFolder, SidebarOccurrenceID{Location::pinned(), sessionID},
         {.pinned = false}, Location::history()},
        {"preferred pinned row after unpinning falls back", unpinned, SidebarOccurrenceID{Location::pinned(), sessionID}, {},
         Location::history()},
        {"preference of another session is ignored", pinnedInFolder, SidebarOccurrenceID{Location::pinned(), otherSession}, {},
         Location::history()},
        {"preferred folder the session left is not matched", inNotebook, SidebarOccurrenceID{Location::folder(folder), sessionID},
         {.history = false}, Location::notebook(notebook)},
        {"a folder without a notebook has no notebook row", unfiledInFolder, std::nullopt, {.history = false}, std::nullopt},
        {"History, Pinned and Notebooks closed: none", pinnedInFolder, std::nullopt,
         {.pinned = false, .notebooks = false, .history = false}, std::nullopt},
        {"only Notebooks open without a notebook: none", record(true, false, std::nullopt, std::nullopt), std::nullopt,
         {.pinned = false, .history = false}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The four flags are plain bools in the order pinned, notebooks, history, archive, so two
        // swapped arguments would still compile.
        const auto shown =
            SidebarOccurrenceID::selection(c.session, c.preferred, c.open.pinned, c.open.notebooks, c.open.history, c.open.archive);
        // Cases that expect no row end here, because the checks below dereference both optionals.
        if (!c.expected) {
            EXPECT_FALSE(shown) << c.name;
            continue;
        }
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(shown->location, *c.expected) << c.name;
        EXPECT_EQ(shown->sessionID, sessionID) << c.name;
    }
}

TEST(SidebarOccurrenceID, LocationKeysReadBackAndRefuseAnythingElse) {
    // One location of each kind. The notebook and folder keys carry an identifier, while the other
    // three are a word alone.
    for (const Location& location :
         {Location::pinned(), Location::history(), Location::archive(), Location::notebook(notebook), Location::folder(folder)}) {
        EXPECT_EQ(Location::fromKey(location.key()), location) << location.key();
    }
    EXPECT_EQ(Location::folder(folder).key(), "folder:20000000-0000-0000-0000-000000000002");
    // The digits may be lowercase on reading: the final a gives the same folder as A.
    EXPECT_EQ(Location::fromKey("folder:20000000-0000-0000-0000-00000000000a"), Location::folder(*UUID::parse("20000000-0000-0000-0000-00000000000A")));
    // The texts cover a wrong capital, a missing or malformed identifier, and extra text after a
    // word that takes none. "session:" is a prefix of drag payloads and not of places, so it fails
    // even with a well-formed identifier.
    for (const char* bad : {"", "History", "notebook:", "folder:not-a-uuid", "pinned:x", "session:20000000-0000-0000-0000-000000000002"}) {
        EXPECT_FALSE(Location::fromKey(bad)) << bad;
    }
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((SidebarOccurrenceID{Location::history(), sessionID}.key()), "history/30000000-0000-0000-0000-000000000003");
}

}  // namespace ploven::sidebarOccurrenceIDTests
