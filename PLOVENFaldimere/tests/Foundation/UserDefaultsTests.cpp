#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace ploven::userDefaultsTests {

using Bytes = std::vector<std::uint8_t>;

// What each typed read answers for one key.
struct Reads {
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<std::string> string;
    std::optional<Bytes> data;
    std::optional<double> number;
    bool operator==(const Reads&) const = default;
};

Reads readAll(const UserDefaults& defaults, std::string_view key) {
    return {defaults.boolean(key), defaults.integer(key), defaults.string(key), defaults.data(key), defaults.number(key)};
}

void PrintTo(const Reads& reads, std::ostream* out) {
    *out << "{boolean " << (reads.boolean ? std::to_string(*reads.boolean) : "none") << ", integer "
         << (reads.integer ? std::to_string(*reads.integer) : "none") << ", string "
         << (reads.string ? *reads.string : "none") << ", data " << (reads.data ? std::to_string(reads.data->size()) : "none")
         << ", number " << (reads.number ? std::to_string(*reads.number) : "none") << "}";
}

class UserDefaultsTests : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return folder_.path().toStdString(); }
    std::filesystem::path file() const { return folder() / "defaults.conf"; }
    QTemporaryDir folder_;
};

// Each value answers only the read of its own kind, in this store and in a later one on the file.
TEST_F(UserDefaultsTests, EveryValueKeepsItsKindAcrossStores) {
    const Bytes bytes{0x00, 0xFF, 0x0A, 0x3D};
    const std::string text = "Zuvoz-Evor = \"5\"\nsecond line, ü";
    {
        UserDefaults defaults(file());
        defaults.setBoolean("advanced.separateModelReasoning", true);
        defaults.setInteger("maxMemoryLocalGB", 5);
        defaults.setInteger("advanced.manualMaximumOutputTokens", std::numeric_limits<std::int64_t>::min());
        defaults.setString("textFive", "5");
        defaults.setString("textTrue", "true");
        defaults.setString("text", text);
        defaults.setData("data", bytes);
        defaults.setData("emptyData", {});
        defaults.setNumber("reader.rate", 0.7F);
        defaults.setNumber("tiny", 1e-300);
        ASSERT_TRUE(defaults.synchronize());
    }
    const UserDefaults reopened(file());
    const struct {
        const char* key;
        Reads expected;
    } cases[] = {
        {"advanced.separateModelReasoning", {true, {}, {}, {}}},
        {"maxMemoryLocalGB", {{}, 5, {}, {}}},
        {"advanced.manualMaximumOutputTokens", {{}, std::numeric_limits<std::int64_t>::min(), {}, {}}},
        {"textFive", {{}, {}, "5", {}}},
        {"textTrue", {{}, {}, "true", {}}},
        {"text", {{}, {}, text, {}}},
        {"data", {{}, {}, {}, bytes}},
        {"emptyData", {{}, {}, {}, Bytes{}}},
        // A float reads back as the same float.
        {"reader.rate", {{}, {}, {}, {}, double(0.7F)}},
        {"tiny", {{}, {}, {}, {}, 1e-300}},
        {"absent", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(reopened, c.key), c.expected) << c.key;
}

// Arrays of numbers come back exactly, and are no value of the other kinds nor they of this one.
TEST_F(UserDefaultsTests, ArraysOfNumbersKeepEveryNumberExactly) {
    const std::vector<double> frame{-1280.5, 0.1, 1e300, 3};
    {
        UserDefaults defaults(file());
        defaults.setNumbers("frame", frame);
        defaults.setNumbers("empty", {});
        defaults.setString("text", "1,2,3,4");
        ASSERT_TRUE(defaults.synchronize());
    }
    const UserDefaults reopened(file());
    EXPECT_EQ(reopened.numbers("frame"), frame);
    EXPECT_EQ(reopened.numbers("empty"), std::vector<double>{});
    EXPECT_EQ(readAll(reopened, "frame"), Reads{});
    EXPECT_EQ(reopened.numbers("text"), std::nullopt);
    EXPECT_EQ(reopened.numbers("absent"), std::nullopt);
}

// A value in the file that this store did not write (a hand edit) has no kind, so it is none.
TEST_F(UserDefaultsTests, AnUntaggedValueInTheFileIsNoValueOfAnyKind) {
    {
        std::ofstream out(file());
        out << "[General]\nmaxMemoryLocalGB=5\nflag=true\nbroken=integer:5x\n";
    }
    const UserDefaults defaults(file());
    for (const char* key : {"maxMemoryLocalGB", "flag", "broken"}) EXPECT_EQ(readAll(defaults, key), Reads{}) << key;
}

TEST_F(UserDefaultsTests, WritingAnotherKindReplacesAndRemoveTakesOnlyItsKey) {
    UserDefaults defaults(file());
    defaults.setString("maxMemoryLocalGB", "8");
    defaults.setInteger("maxMemoryLocalGB", 8);
    EXPECT_EQ(readAll(defaults, "maxMemoryLocalGB"), (Reads{{}, 8, {}, {}}));

    // Slashes would make QSettings groups: a key "a/b" must not live inside a key "a".
    defaults.setInteger("a", 1);
    defaults.setInteger("a/b", 2);
    defaults.remove("a");
    defaults.remove("");
    EXPECT_EQ(defaults.integer("a"), std::nullopt);
    EXPECT_EQ(defaults.integer("a/b"), 2);
    EXPECT_EQ(defaults.integer("maxMemoryLocalGB"), 8);
}

// Two stores on one file in one process see each other's writes without a synchronize.
TEST_F(UserDefaultsTests, StoresOnOneFileShareTheirWrites) {
    UserDefaults writer(file());
    const UserDefaults reader(file());
    writer.setInteger("maxMemoryLocalGB", 12);
    EXPECT_EQ(reader.integer("maxMemoryLocalGB"), 12);
}

TEST_F(UserDefaultsTests, TheStandardStoreLivesInTheConfigurationRoot) {
    Locations::overrideConfigRoot(folder());
    EXPECT_EQ(UserDefaults::standardFile(), folder() / "PLOVEN" / "app.ploven.faldimere.conf");
    UserDefaults::standard().setBoolean("seen", true);
    EXPECT_EQ(UserDefaults(UserDefaults::standardFile()).boolean("seen"), true);
    Locations::overrideConfigRoot(std::nullopt);
}

// The settings are the owner's alone, however loose the umask: a new file and its folder, and those an
// earlier version left open to every user, through every write.
TEST_F(UserDefaultsTests, TheFileAndItsFolderAreTheOwnersAlone) {
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    const mode_t umask = ::umask(022);
    Locations::overrideConfigRoot(folder());
    const auto file = UserDefaults::standardFile();
    for (const bool earlierVersion : {false, true}) {
        SCOPED_TRACE(earlierVersion ? "an earlier version's file" : "a new file");
        std::filesystem::remove_all(file.parent_path());
        if (earlierVersion) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "[General]\nmaxMemoryLocalGB=\"integer:6\"\n";
            ASSERT_EQ(modeOf(file), 0644u);
            ASSERT_EQ(modeOf(file.parent_path()), 0755u);
        }
        UserDefaults defaults = UserDefaults::standard();
        for (const std::int64_t budget : {5, 7}) {
            defaults.setInteger("maxMemoryLocalGB", budget);
            ASSERT_TRUE(defaults.synchronize());
            EXPECT_EQ(modeOf(file), 0600u);
            EXPECT_EQ(modeOf(file.parent_path()), 0700u);
        }
        EXPECT_EQ(UserDefaults(file).integer("maxMemoryLocalGB"), 7);
    }
    Locations::overrideConfigRoot(std::nullopt);
    ::umask(umask);
}

}  // namespace ploven::userDefaultsTests
