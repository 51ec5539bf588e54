// SPDX-License-Identifier: MIT
// Tests of the whole-file reader and the temporary files: what each gives back, the
// one error text, the limit, a FIFO that must not hang, and what is left behind.
#include "interruption.h"
#include "scratchfolder.h"
#include "temporaryfile.h"
#include "wholefile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using rtsurvey::readFileIfReadable;
using rtsurvey::readWholeFile;

// Binary mode stores the bytes exactly as given, NUL included. The stream is a temporary, closed
// at the end of the statement, so the text is on disk before the caller reads it back.
void write(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Turns the exception into text that a test can compare. A read that succeeds gives "no error", so
// an expected message that never came shows up as a plain mismatch; exceptions other than
// std::runtime_error pass through.
std::string errorOf(const std::string &path, std::size_t limit)
{
    try {
        readWholeFile(path, limit);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "no error";
}

TEST(WholeFile, ReadsEveryByteUpToTheLimitAndNoFurther)
{
    const testsupport::ScratchFolder folder("rtc-wholefile");
    std::string text(200000, 'x'); // several reads' worth
    // A NUL in front and a newline at the end would be lost by a reader that handled the content
    // as a C string or trimmed line ends.
    text[0] = '\0';
    text.back() = '\n';
    write(folder / "big", text);
    EXPECT_EQ(readWholeFile((folder / "big").string()), text);
    EXPECT_EQ(readWholeFile((folder / "big").string(), text.size()), text);
    // The limit is inclusive: 200000 bytes pass under a limit of 200000 and fail under 199999. The
    // message gives the limit, not the size of the file.
    EXPECT_EQ(errorOf((folder / "big").string(), text.size() - 1),
              "\"" + (folder / "big").string() + "\" is larger than 199999 bytes");
    // Over the limit, this variant gives no value at all, rather than the first 199999 bytes.
    EXPECT_EQ(readFileIfReadable((folder / "big").string(), text.size() - 1), std::nullopt);
    EXPECT_EQ(readFileIfReadable((folder / "big").string(), text.size()), text);
}

TEST(WholeFile, NamesTheCallThePathAndTheError)
{
    const testsupport::ScratchFolder folder("rtc-wholefile");
    const std::string missing = (folder / "missing").string();
    EXPECT_EQ(errorOf(missing, rtsurvey::kNoFileLimit),
              "open(\"" + missing + "\"): No such file or directory");
    // On Linux a directory can be opened for reading and only the read fails, so the message names
    // the second call.
    EXPECT_EQ(errorOf(folder.path().string(), rtsurvey::kNoFileLimit),
              "read(\"" + folder.path().string() + "\"): Is a directory");
    EXPECT_EQ(readFileIfReadable(missing, 100), std::nullopt);
}

TEST(WholeFile, AFifoWithNoWriterIsReadAsEmptyRatherThanWaitedFor)
{
    const testsupport::ScratchFolder folder("rtc-wholefile");
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(10); // a reader that blocks fails the test instead of hanging it
    // A blocking open for reading would wait here until some process opened the FIFO for writing.
    EXPECT_EQ(readWholeFile(fifo), "");
    // Cancels the pending alarm. Left running, SIGALRM would by default end the whole test binary
    // during some later test.
    alarm(0);
}

TEST(WholeFile, StopsReadingAsSoonAsEnoughIsRead)
{
    const testsupport::ScratchFolder folder("rtc-wholefile");
    std::string text = "first line\n" + std::string(10000, 'y');
    write(folder / "log", text);
    const auto firstLine = [](std::string_view seen) {
        return seen.find('\n') != std::string_view::npos;
    };
    const std::optional<std::string> read =
        readFileIfReadable((folder / "log").string(), rtsurvey::kNoFileLimit, firstLine);
    ASSERT_TRUE(read);
    // How much arrives beyond the newline depends on the size of a read, so only the bounds are
    // checked: the first line is complete, and fewer than all 10011 bytes were taken.
    EXPECT_EQ(read->rfind("first line\n", 0), 0U);
    EXPECT_LT(read->size(), text.size());
}

// The tests change TMPDIR for the whole process. GoogleTest builds a new fixture for each test, so
// the old value is saved before the body runs and put back after it, even when an assertion ends
// the body early.
class TemporaryFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        // An unset variable is removed again rather than set to an empty string, so the
        // environment ends as it began.
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // Copied into a string because a later setenv or unsetenv may invalidate the pointer that
    // getenv returned.
    std::optional<std::string> saved_ = [] {
        const char *value = std::getenv("TMPDIR");
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }();
};

TEST_F(TemporaryFiles, TheFolderIsTmpdirOrElseVarTmp)
{
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(rtsurvey::temporaryFolder(), "/some/where");
    // An empty TMPDIR counts the same as an unset one.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(rtsurvey::temporaryFolder(), "/var/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(rtsurvey::temporaryFolder(), "/var/tmp");
}

TEST_F(TemporaryFiles, AFileIsPrivateNamedAsAskedAndGoneWithItsOwnerUnlessKept)
{
    const testsupport::ScratchFolder folder("rtc-temporary");
    // Declared outside the blocks so that the path outlives the object whose destructor is being
    // checked.
    std::string made;
    {
        const rtsurvey::TemporaryFile file(folder.path().string(), "run.", ".json");
        made = file.path();
        EXPECT_EQ(fs::path(made).parent_path(), folder.path());
        EXPECT_EQ(fs::path(made).filename().string().rfind("run.", 0), 0U);
        EXPECT_EQ(fs::path(made).extension(), ".json");
        struct stat status {};
        ASSERT_EQ(fstat(file.fd(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(status.st_mode & 0777, 0600U);
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));
    {
        rtsurvey::TemporaryFile file(folder.path().string(), "kept.");
        made = file.path();
        file.keep();
    }
    EXPECT_TRUE(fs::exists(made));
}

TEST_F(TemporaryFiles, AFileThatCannotBeMadeNamesTheCallAndThePattern)
{
    try {
        const rtsurvey::TemporaryFile file("/nonexistent-folder", "run.", ".json");
        // Reached only when the constructor does not throw.
        FAIL() << "made " << file.path();
    } catch (const std::runtime_error &e) {
        // The message carries the pattern with its X's rather than a generated name, so it can be
        // compared exactly.
        EXPECT_STREQ(e.what(), "mkostemps(\"/nonexistent-folder/run.XXXXXX.json\"): No such file "
                               "or directory");
    }
}

TEST_F(TemporaryFiles, AFolderGoesWithWhatIsInIt)
{
    const testsupport::ScratchFolder folder("rtc-temporary");
    std::string made;
    {
        rtsurvey::TemporaryFolder work(folder.path().string(), "plot.");
        made = work.path();
        // Puts a file inside, since a plain rmdir would refuse a folder that is not empty.
        write(work / "plot.dat", "1 2\n");
        EXPECT_TRUE(fs::exists(fs::path(made) / "plot.dat"));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(SignalText, GivesTheNumberAndTheSystemsWords)
{
    EXPECT_EQ(interruption::signalText(SIGKILL), "signal 9 (Killed)");
    EXPECT_EQ(interruption::signalText(SIGTERM), "signal 15 (Terminated)");
}

} // namespace
