// SPDX-License-Identifier: MIT
// Every command run as a process with two outputs on one file, or an output on one of
// its inputs or on the journal: each is refused in one line naming both, exit 2,
// before anything is read or written, however the one file is reached (the same
// name, another name through a folder or a link, a hard link).
#include "child_limit.h"
#include "process.h"
#include "scratchfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSurvey = RTSURVEY_PATH;
const std::string kSmall = std::string(RTC_SURVEY_FIXTURES) + "/surveys/small.json";

struct ClashCase {
    const char *name;
    std::vector<std::string> args; // @ stands for the scratch folder
    std::string error;             // all of standard error but its newline; @ as above
};

// GoogleTest looks for this name.
void PrintTo(const ClashCase &c, std::ostream *os) // NOLINT(readability-identifier-naming)
{
    *os << c.name;
}

std::string withFolder(std::string text, const std::string &folder)
{
    for (std::string::size_type at = text.find('@'); at != std::string::npos;
         at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

// Every name in the folder with what it holds (a link: where it points).
std::map<std::string, std::string> contentsOf(const fs::path &folder)
{
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            contents[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            contents[name] = text.str();
        } else {
            contents[name] = "(folder)";
        }
    }
    return contents;
}

// Two survey files A and B, a survey file named C.dat, a journal (its text does not
// matter: nothing is read), a symlink and a hard link to A, a symlink to the folder.
class Clash : public testing::TestWithParam<ClashCase> {
protected:
    void SetUp() override
    {
        for (const char *name : {"A.json", "B.json", "C.dat", "s.journal"}) {
            fs::copy_file(kSmall, scratch / name);
        }
        fs::create_symlink("A.json", scratch / "link.json");
        fs::create_hard_link(scratch / "A.json", scratch / "hard.json");
        fs::create_directory_symlink(scratch.path(), scratch / "here");
    }

    testsupport::ScratchFolder scratch{"rtsurvey-clash-test"};
};

TEST_P(Clash, IsRefusedNamingBothBeforeAnythingIsWritten)
{
    const ClashCase &c = GetParam();
    const std::string folder = scratch.path().string();
    const std::map<std::string, std::string> before = contentsOf(scratch.path());
    std::vector<std::string> args = {kSurvey};
    for (const std::string &arg : c.args) {
        args.push_back(withFolder(arg, folder));
    }
    const ProcessResult r = runChild(args, timeLimited(60.0));
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "rtsurvey: " + withFolder(c.error, folder) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(contentsOf(scratch.path()), before) << "a file was written or left";
}

const std::string kOwn = " are one file: give each output a file of its own";
const std::string kRead = ", which is read: an output never overwrites an input";

INSTANTIATE_TEST_SUITE_P(
    Commands, Clash,
    testing::Values(
        // The survey: its files, its picture, its journal and its load's log.
        ClashCase{"SurveyJsonAndCsvOneName",
                  {"--json", "@/s.json", "--csv", "@/s.json"},
                  "--json \"@/s.json\" and --csv \"@/s.json\"" + kOwn},
        ClashCase{"SurveyJsonAndCsvThroughTheFolder",
                  {"--json", "@/new.json", "--csv", "@/./here/new.json"},
                  "--json \"@/new.json\" and --csv \"@/./here/new.json\"" + kOwn},
        ClashCase{"SurveyCsvASymlinkToJson",
                  {"--json", "@/A.json", "--csv", "@/link.json"},
                  "--json \"@/A.json\" and --csv \"@/link.json\"" + kOwn},
        ClashCase{"SurveyCsvAHardLinkToJson",
                  {"--csv", "@/hard.json", "--json", "@/A.json"},
                  "--json \"@/A.json\" and --csv \"@/hard.json\"" + kOwn},
        ClashCase{"SurveyPictureOnJson",
                  {"--json", "@/s.svg", "--plot", "@/s.svg"},
                  "--json \"@/s.svg\" and --plot \"@/s.svg\"" + kOwn},
        ClashCase{"SurveyCsvOnTheJournalBesideJson",
                  {"--json", "@/s.json", "--csv", "@/s.json.journal"},
                  "--csv \"@/s.json.journal\" and the journal \"@/s.json.journal\"" + kOwn},
        ClashCase{"SurveyJournalOnJson",
                  {"--json", "@/s.json", "--journal", "@/s.json"},
                  "--json \"@/s.json\" and --journal \"@/s.json\"" + kOwn},
        ClashCase{"SurveyJournalOnPictureWithJsonOnStandardOutput",
                  {"--json", "-", "--plot", "@/s.png", "--journal", "@/s.png"},
                  "--plot \"@/s.png\" and --journal \"@/s.png\"" + kOwn},
        ClashCase{"SurveyCsvOnTheLoadsLog",
                  {"--json", "@/s.json", "--csv", "@/s.load.log", "--load-command", "sleep 5",
                   "--programs", "cyclemeter"},
                  "--csv \"@/s.load.log\" and the load's log \"@/s.load.log\"" + kOwn},
        ClashCase{"SurveyBothOnStandardOutput",
                  {"--json", "-", "--csv", "-"},
                  "--json - and --csv - cannot both be standard output"},
        // The commands that read survey files or a journal.
        ClashCase{"CompareJsonOnItsBaseline",
                  {"compare", "@/A.json", "@/B.json", "--json", "@/A.json"},
                  "--json \"@/A.json\" is the survey file \"@/A.json\"" + kRead},
        ClashCase{"CompareJsonOnASymlinkToAnInput",
                  {"compare", "@/B.json", "@/A.json", "--json", "@/link.json"},
                  "--json \"@/link.json\" is the survey file \"@/A.json\"" + kRead},
        ClashCase{"FleetCsvOnAnInput",
                  {"fleet", "@/A.json", "@/B.json", "--csv", "@/B.json"},
                  "--csv \"@/B.json\" is the survey file \"@/B.json\"" + kRead},
        ClashCase{"FleetJsonOnAFileOfAFolderItReads",
                  {"fleet", "@", "--json", "@/B.json"},
                  "--json \"@/B.json\" is the survey file \"@/B.json\"" + kRead},
        ClashCase{"FleetCsvAndJsonOneFile",
                  {"fleet", "@/A.json", "--csv", "@/f.out", "--json", "@/f.out"},
                  "--csv \"@/f.out\" and --json \"@/f.out\"" + kOwn},
        ClashCase{"PlotScriptOnAnInput",
                  {"plot", "@/A.json", "-o", "@/A.png", "--script", "@/A.json"},
                  "--script \"@/A.json\" is the survey file \"@/A.json\"" + kRead},
        ClashCase{"PlotScriptsDataOnAnInput",
                  {"plot", "@/C.dat", "-o", "@/p.png", "--script", "@/C"},
                  "--script's data \"@/C.dat\" is the survey file \"@/C.dat\"" + kRead},
        ClashCase{"PlotPictureOnAnInputsHardLink",
                  {"plot", "@/A.json", "-o", "@/hard.json"},
                  "--output \"@/hard.json\" is the survey file \"@/A.json\"" + kRead},
        ClashCase{"PlotScriptOnThePicture",
                  {"plot", "@/A.json", "-o", "@/p.svg", "--script", "@/p.svg"},
                  "--output \"@/p.svg\" and --script \"@/p.svg\"" + kOwn},
        ClashCase{"ReportOnAnInput",
                  {"report", "@/A.json", "@/B.json", "-o", "@/here/B.json"},
                  "--output \"@/here/B.json\" is the survey file \"@/B.json\"" + kRead},
        ClashCase{"RecoverJsonOnTheJournal",
                  {"recover", "@/s.journal", "--json", "@/s.journal"},
                  "--json \"@/s.journal\" is the journal \"@/s.journal\"" + kRead},
        ClashCase{"RecoverCsvOnTheDefaultSurveyFile",
                  {"recover", "@/s.journal", "--csv", "@/s"},
                  "the survey file \"@/s\" and --csv \"@/s\"" + kOwn},
        ClashCase{"RecoverPictureOnTheJournal",
                  {"recover", "@/s.journal", "--json", "-", "--plot", "@/here/s.journal"},
                  "--plot \"@/here/s.journal\" is the journal \"@/s.journal\"" + kRead},
        ClashCase{"RecoverBothOnStandardOutput",
                  {"recover", "@/s.journal", "--json", "-", "--csv", "-"},
                  "--json - and --csv - cannot both be standard output"}));

// /dev/null takes any number of outputs, written in place, none replacing another:
// the survey runs and writes it all there.
TEST(DistinctFiles, NullDeviceTakesEveryOutput)
{
    const ProcessResult r = runChild({kSurvey, "-n", "1", "--programs", "cyclemeter", "--json",
                                      "/dev/null", "--csv", "/dev/null", "-q"},
                                     timeLimited(60.0));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find("rtsurvey: "), std::string::npos) << r.err;
}

} // namespace
