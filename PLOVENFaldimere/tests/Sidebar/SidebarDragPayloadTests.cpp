/*
 * Checks how dragged text becomes a session or folder identifier, and how such text is made. One
 * table feeds strings to the parser and compares each result with an expected payload or nullopt.
 * The two builders then have to give the exact text that the parser accepts for the same
 * identifier.
 */
#include "PLOVENFaldimere/Sidebar/SidebarDragPayload.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ploven::sidebarDragPayloadTests {

TEST(SidebarDragPayload, ReadsOnlyTheTwoPrefixedFormsAsAnIdentifier) {
    const UUID id = *UUID::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    using Kind = SidebarDragPayload::Kind;
    struct Case {
        const char* text;
        std::optional<SidebarDragPayload> expected;
    };
    // Removing both prefixes from the split text "session:0A1B2C3D-4E5F-session:4061-..." leaves
    // the plain identifier, so it is read. After "folder:" goes from "folder:session:...", the
    // rest still begins with "session:" and is no identifier.
    const std::vector<Case> cases{
        {"session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", SidebarDragPayload{Kind::session, id}},
        {"session:0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9", SidebarDragPayload{Kind::session, id}},
        {"folder:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", SidebarDragPayload{Kind::folder, id}},
        // Every occurrence of the prefix is removed.
        {"session:session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", SidebarDragPayload{Kind::session, id}},
        {"session:0A1B2C3D-4E5F-session:4061-8293-A4B5C6D7E8F9", SidebarDragPayload{Kind::session, id}},
        {"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", std::nullopt},
        {"Session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", std::nullopt},
        {" session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", std::nullopt},
        {"session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9\n", std::nullopt},
        {"folder:session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", std::nullopt},
        {"session:../../etc/passwd", std::nullopt},
        {"file:///home/user/notes.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SidebarDragPayload::parse(c.text), c.expected) << c.text;

    // Lowercase digits are accepted on reading, but the built text has uppercase ones.
    EXPECT_EQ(SidebarDragPayload::sessionText(id), "session:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    EXPECT_EQ(SidebarDragPayload::folderText(id), "folder:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
}

}  // namespace ploven::sidebarDragPayloadTests
