// The diagnostic log: lines appended to "Log.txt" beside the executable, or stderr when it cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "fixtures.h"
#include "platform/FakeToolkit.h"

using namespace orsk;

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory and points the fake toolkit at it, so that
// executableDirectory() leads writeLog there.
struct Log : ::testing::Test {
    FakeToolkit toolkit;
    fs::path dir = freshTestDirectory("orsk-log");

    void SetUp() override {
        toolkit.directory = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps the carriage returns visible to the comparison. A log that does not exist
    // reads as an empty string.
    std::string contents() {
        std::ifstream in(dir / "Log.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The count includes the descriptor that the directory iterator itself holds open. That extra one
// is there in each call, so only differences between two counts mean something.
int openDescriptors() {
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

TEST_F(Log, AppendsEachMessageAsOneCrLfLineAfterEarlierLinesAndClosesTheFile) {
    // The temporary stream is closed at the end of this statement, so the text is on disk and its
    // descriptor is gone before the count is taken.
    std::ofstream(dir / "Log.txt", std::ios::binary) << "from an earlier run\r\n";
    int before = openDescriptors();

    writeLog(toolkit.executableDirectory(), "first");
    EXPECT_EQ(openDescriptors(), before);
    // An empty message still writes its line ending, which gives the blank line in the expected
    // text.
    writeLog(toolkit.executableDirectory(), "");
    writeLog(toolkit.executableDirectory(), "second: C:\\odd path\twith a tab");

    EXPECT_EQ(contents(), "from an earlier run\r\nfirst\r\n\r\nsecond: C:\\odd path\twith a tab\r\n");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Log, WhenTheLogCannotBeWrittenTheMessageGoesToStderrInstead) {
    fs::create_directory(dir / "log-is-a-directory");
    fs::create_directory(dir / "log-is-a-directory" / "Log.txt");
    fs::create_directory(dir / "disk-full");
    // Opening /dev/full succeeds and only the writing fails, so this case is caught only if the
    // result of the write or flush is checked, not just the open.
    fs::create_symlink("/dev/full", dir / "disk-full" / "Log.txt");
    struct Case {
        const char* name;
        std::string directory;
    } cases[] = {
        // Permission bits do not bind root, so the read-only directory is /proc, which takes no new file from anyone.
        {"read-only directory", "/proc"},
        {"missing directory", (dir / "gone").string()},
        {"Log.txt is a directory", (dir / "log-is-a-directory").string()},
        {"no room left", (dir / "disk-full").string()},
    };
    for (auto& c : cases) {
        toolkit.directory = c.directory;
        ::testing::internal::CaptureStderr();
        writeLog(toolkit.executableDirectory(), std::string("Texture Lost: ") + c.name);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Texture Lost: ") + c.name + "\n"), std::string::npos) << c.name << ": " << err;
    }
    // A failed attempt must neither replace what is in the way nor create the missing directory.
    EXPECT_TRUE(fs::is_directory(dir / "log-is-a-directory" / "Log.txt"));
    EXPECT_FALSE(fs::exists(dir / "gone"));

    // The viewer carries on, and a writable log works as before.
    toolkit.directory = dir.string();
    writeLog(toolkit.executableDirectory(), "after");
    // Only the new line is there: messages that went to stderr are not kept and written later.
    EXPECT_EQ(contents(), "after\r\n");
}
