#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/RotatingLogFile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::loggingTests {

namespace {

namespace fs = std::filesystem;

class LoggingTests : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("logging-" + std::to_string(::getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string contents(const fs::path& file) {
        std::ifstream stream(file);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }

    fs::path root_;
};

TEST_F(LoggingTests, TheFileRotatesWithinItsBoundAndKeepsTheNewestLines) {
    const fs::path file = root_ / "Program" / "Program.log";
    auto sink = std::make_shared<RotatingLogFile>(file, 1000, 2);
    ASSERT_TRUE(sink->isOpen());
    sink->set_pattern("%v");
    // A second writer of the same file, as another process of the program would be.
    auto other = std::make_shared<RotatingLogFile>(file, 1000, 2);
    other->set_pattern("%v");
    spdlog::logger first("first", sink);
    spdlog::logger second("second", other);
    for (int line = 0; line < 200; ++line) (line % 2 ? second : first).info("line {:04} of the test's own text", line);

    for (const fs::path& each : {file, fs::path(file.string() + ".1"), fs::path(file.string() + ".2")}) {
        ASSERT_TRUE(fs::exists(each)) << each;
        EXPECT_LE(fs::file_size(each), 1000u) << each;
    }
    EXPECT_FALSE(fs::exists(file.string() + ".3")) << "only the kept files stay";
    EXPECT_NE(contents(file).find("line 0199"), std::string::npos) << "the newest line is in the file itself";
    EXPECT_NE(contents(file.string() + ".1").find("line 01"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the log is the user's own";
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Two processes, each with its own writer of the file, write at once: every line of each is kept once and whole,
// in its order from the oldest kept file to the file itself, and each kept file was full when it was rotated
// (once, by one of them).
TEST_F(LoggingTests, TwoProcessesWritingAtOnceKeepEveryLineOnceAndRotateEachFileOnce) {
    constexpr std::uint64_t maximumBytes = 4000;
    constexpr std::size_t lineBytes = 40;
    constexpr int keptFiles = 3;
    // 340 lines of the 400 that the four files hold: three rotations, every file in use, none dropped.
    constexpr int linesPerWriter = 170;
    const fs::path file = root_ / "Program" / "Program.log";
    const auto lineOf = [](int writer, int index) {
        std::string text = "writer " + std::to_string(writer) + " line " + std::to_string(1000 + index) + " ";
        return text + std::string(lineBytes - 1 - text.size(), '.');
    };
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t writers[2];
    for (int writer = 0; writer < 2; ++writer) {
        writers[writer] = ::fork();
        ASSERT_GE(writers[writer], 0);
        if (writers[writer] == 0) {
            ::close(start[1]);
            auto sink = std::make_shared<RotatingLogFile>(file, maximumBytes, keptFiles);
            sink->set_pattern("%v");
            spdlog::logger log("writer", sink);
            char ignored;
            [[maybe_unused]] const ssize_t opened = ::read(start[0], &ignored, 1);
            for (int index = 0; index < linesPerWriter; ++index) log.info(lineOf(writer, index));
            std::_Exit(sink->isOpen() ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<int> next(2, 0);
    for (int index = keptFiles; index >= 0; --index) {
        const fs::path each = index == 0 ? file : fs::path(file.string() + "." + std::to_string(index));
        ASSERT_TRUE(fs::exists(each)) << each;
        if (index > 0) {
            EXPECT_GT(fs::file_size(each), maximumBytes - lineBytes) << each << " was rotated before it was full";
        }
        std::istringstream lines(contents(each));
        for (std::string line; std::getline(lines, line);) {
            const int writer = line.starts_with("writer 1 ") ? 1 : 0;
            ASSERT_LT(next[writer], linesPerWriter) << each << ": " << line;
            ASSERT_EQ(line, lineOf(writer, next[writer])) << each << ": a line lost, out of order or overwritten";
            ++next[writer];
        }
    }
    EXPECT_EQ(next, std::vector<int>(2, linesPerWriter)) << "every line is kept";
    EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(keptFiles + 1)));
}

TEST_F(LoggingTests, ALineLongerThanTheFileIsCutToIt) {
    const fs::path file = root_ / "Program.log";
    auto sink = std::make_shared<RotatingLogFile>(file, 64, 1);
    sink->set_pattern("%v");
    spdlog::logger log("long", sink);
    log.info(std::string(500, 'x'));
    EXPECT_EQ(fs::file_size(file), 64u);
}

TEST(LoggingLevelTests, TheLevelVariableNamesEachLevelAndNothingElse) {
    using spdlog::level::level_enum;
    const std::pair<const char*, std::optional<level_enum>> cases[] = {
        {"trace", level_enum::trace},     {"debug", level_enum::debug}, {"info", level_enum::info},
        {"warning", level_enum::warn},    {"error", level_enum::err},   {"critical", level_enum::critical},
        {"off", level_enum::off},         {"", std::nullopt},           {"DEBUG", std::nullopt},
        {"verbose", std::nullopt},        {"warn ", std::nullopt}};
    for (const auto& [name, level] : cases) EXPECT_EQ(logLevelNamed(name), level) << '"' << name << '"';
}

TEST(LoggingIgnoredFailureTests, AnIgnoredFailureIsLoggedWithoutTheTextAJSONErrorQuotes) {
    std::ostringstream lines;
    spdlog::logger log("ignored", std::make_shared<spdlog::sinks::ostream_sink_st>(lines));
    log.set_level(spdlog::level::debug);
    try {
        [[maybe_unused]] const auto parsed = nlohmann::json::parse("{\"secret\": tru");
    } catch (...) {
        logIgnoredFailure(log, "Reading the test's file");
    }
    try {
        throw std::runtime_error("the disk is full");
    } catch (...) {
        logIgnoredFailure(log, "Saving the test's file", spdlog::level::warn);
    }
    const std::string text = lines.str();
    EXPECT_NE(text.find("[debug] Reading the test's file (ignored): JSON error 101"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "what the parser read stays out of the log";
    EXPECT_NE(text.find("[warning] Saving the test's file (ignored): the disk is full"), std::string::npos) << text;
}

// In a process of its own: the configuration joins every logger of the process to the file.
TEST_F(LoggingTests, AConfiguredProgramLogsToItsFileInTheStateFolderAtTheLevelTheVariableSets) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = root_ / "state" / "LoggingTestProgram" / "LoggingTestProgram.log";
    EXPECT_EXIT(
        {
            ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
            ::setenv(logLevelVariable, "debug", 1);
            const auto before = logger("test.subsystem", "Before");
            configureLogging("LoggingTestProgram");
            before->debug("made before the configuration");
            logger("test.subsystem", "After")->trace("below the level");
            logger("test.subsystem", "After")->info("made after it");
            const std::string text = contents(file);
            const bool found = text.find("debug [test.subsystem:Before]") != std::string::npos &&
                               text.find("made before the configuration") != std::string::npos &&
                               text.find("made after it") != std::string::npos &&
                               text.find("below the level") == std::string::npos;
            std::exit(found && logFilePath("LoggingTestProgram") == file ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A failure that ends a program as it starts reaches its log file and standard error; at a level that logs
// nothing, standard error still.
TEST_F(LoggingTests, AStartFailureIsLoggedToTheFileAndAlwaysToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = root_ / "state" / "LoggingTestProgram" / "LoggingTestProgram.log";
    for (const char* level : {"info", "off"}) {
        EXPECT_EXIT(
            {
                ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
                ::setenv(logLevelVariable, level, 1);
                configureLogging("LoggingTestProgram");
                logStartFailure("LoggingTestProgram", "The test program could not start: its own reason");
                const std::string text = contents(file);
                const bool inFile = text.find("critical [LoggingTestProgram:Startup]") != std::string::npos &&
                                    text.find("The test program could not start: its own reason") != std::string::npos;
                std::exit(inFile == (std::string_view(level) != "off") ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "The test program could not start: its own reason")
            << level;
    }
}

}  // namespace

}  // namespace ploven::loggingTests
