// SPDX-License-Identifier: MIT
// The fleet playbook run for real: two inventory hosts that are this machine, one that
// fails and one that cannot be reached; the survey files arrive and the fleet lists
// every host as what it was.
#include "child_limit.h"
#include "load.h"
#include "outputforms.h"
#include "process.h"
#include "scratchfolder.h"
#include "surveyfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path &path, const std::string &text)
{
    rtsurvey::OutputFile file(path.string());
    file.write(text);
    file.commit();
}

bool onPath(const std::string &program)
{
    return runChild({"sh", "-c", "command -v " + program}).exitStatus == 0;
}

class Playbook : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onPath("ansible-playbook")) {
            const char *require = std::getenv("RTC_REQUIRE_ANSIBLE");
            if (require != nullptr && std::string(require) == "1") {
                FAIL() << "ansible-playbook is not on PATH and RTC_REQUIRE_ANSIBLE=1";
            }
            GTEST_SKIP() << "ansible-playbook is not on PATH (Debian package ansible)";
        }
    }

    // ansible-playbook with nothing of the user's configuration and every file it
    // makes inside the scratch folder; no network is needed.
    ProcessResult runPlaybook(const fs::path &inventory) const
    {
        writeText(folder / "ansible.cfg", "");
        const std::vector<std::string> environment{
            "ANSIBLE_CONFIG=" + (folder / "ansible.cfg").string(),
            "ANSIBLE_HOME=" + (folder / "home").string(),
            "ANSIBLE_LOCAL_TEMP=" + (folder / "local").string(),
            "ANSIBLE_REMOTE_TEMP=" + (folder / "remote").string(),
            "ANSIBLE_ASYNC_DIR=" + (folder / "async").string(),
            "ANSIBLE_GATHERING=explicit",
            "ANSIBLE_RETRY_FILES_ENABLED=0",
            "ANSIBLE_NOCOLOR=1",
            "ANSIBLE_TIMEOUT=5",
            "ANSIBLE_HOST_KEY_CHECKING=0",
        };
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {"ansible-playbook", "-i", inventory.string(), RTC_PLAYBOOK});
        return runChild(argv, timeLimited(600.0));
    }

    testsupport::ScratchFolder scratch{"playbook_test"};
    fs::path folder = scratch.path();
};

TEST_F(Playbook, SurveysTwoLocalHostsAndListsTheFailedAndTheUnreachable)
{
    const fs::path results = folder / "results";
    const json local{{"ansible_connection", "local"}};
    json latency = local; // every program, cyclictest's runs kept short
    latency["rtsurvey_latency_duration"] = 1;
    latency["rtsurvey_latency_interval"] = 2000;
    latency["rtsurvey_latency_histogram"] = 500;
    json pinned = local;
    pinned["rtsurvey_programs"] = {"cyclemeter", "fifoprobe"};
    // The first CPU this test may use: CI may run it tied to any of them.
    const int cpu = rtsurvey::allowedCpus().at(0);
    pinned["rtsurvey_cpu"] = cpu;
    // A load of its own, on the pinned CPU, lasting longer than the survey.
    pinned["rtsurvey_load_command"] = "sleep '600'";
    pinned["rtsurvey_load_cpus"] = cpu;
    json refused = local;
    refused["rtsurvey_cpu"] = 99999; // no such CPU: the survey exits with 2
    const json inventory{
        {"all",
         {{"hosts",
           {{"self-a", latency},
            {"self-b", pinned},
            {"refused", refused},
            {"gone",
             {{"ansible_connection", "ssh"},
              {"ansible_host", "127.0.0.1"},
              {"ansible_port", 1},
              {"ansible_ssh_common_args", "-F /dev/null -o BatchMode=yes -o ConnectTimeout=5"}}}}},
          {"vars",
           {{"ansible_python_interpreter", "{{ ansible_playbook_python }}"},
            {"rtsurvey_install", false},
            {"rtsurvey_bindir", RTC_BIN_DIR},
            {"rtsurvey_repetitions", 2},
            {"rtsurvey_poll_interval", 1},
            {"rtsurvey_results_dir", results.string()},
            {"rtsurvey_controller_bin", RTSURVEY_PATH}}}}}};
    writeText(folder / "inventory.json", rtsurvey::dumpJson(inventory));
    // An earlier run's file of a host that is not surveyed now must not be tabulated.
    fs::create_directories(results);
    fs::copy_file(fs::path(RTC_SURVEY_FIXTURES) / "fleet" / "alpha.json", results / "gone.json");

    const ProcessResult r = runPlaybook(folder / "inventory.json");
    // Ansible's status for a run in which a host could not be reached.
    EXPECT_EQ(r.exitStatus, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("not surveyed: refused, gone"), std::string::npos) << r.out;

    char hostName[256] = {};
    ASSERT_EQ(gethostname(hostName, sizeof hostName - 1), 0);
    ASSERT_TRUE(fs::exists(results / "self-a.json")) << r.out;
    ASSERT_TRUE(fs::exists(results / "self-b.json")) << r.out;
    EXPECT_FALSE(fs::exists(results / "gone.json"));
    EXPECT_FALSE(fs::exists(results / "refused.json"));

    // Each host's own settings reached its survey.
    const rtsurvey::Survey a = rtsurvey::readSurveyFile(results / "self-a.json");
    const rtsurvey::Survey b = rtsurvey::readSurveyFile(results / "self-b.json");
    ASSERT_EQ(a.programs.size(), 4U); // cyclictest found on PATH
    for (const auto &program : a.programs) {
        EXPECT_EQ(program.runs.size(), 2U) << program.name;
        if (program.name == "cyclictest") {
            for (const char *option : {"--duration=1", "--interval=2000", "--histogram=500"}) {
                EXPECT_NE(std::find(program.commandLine.begin(), program.commandLine.end(), option),
                          program.commandLine.end())
                    << option;
            }
        }
    }
    ASSERT_EQ(b.programs.size(), 2U);
    EXPECT_EQ(b.programs[0].name, "cyclemeter");
    EXPECT_EQ(b.programs[1].name, "fifoprobe");
    EXPECT_EQ(b.context.at("pinned_cpu").value, cpu);
    EXPECT_TRUE(a.context.at("load").value.is_null());
    const json &load = b.context.at("load").value;
    EXPECT_EQ(load.at("command"), json::array({"sleep", "600"}));
    EXPECT_EQ(load.at("cpus"), std::to_string(cpu));
    EXPECT_EQ(load.at("ran_to_end"), true);
    EXPECT_EQ(a.context.at("host").value, hostName);

    const json fleet = json::parse(readText(results / "fleet.json"));
    EXPECT_EQ(fleet["format"], "rtsurvey-fleet");
    std::set<std::string> files;
    for (const json &row : fleet["rows"]) {
        files.insert(row["file"].get<std::string>());
        EXPECT_EQ(row["host"], hostName);
    }
    EXPECT_EQ(files, (std::set<std::string>{(results / "self-a.json").string(),
                                            (results / "self-b.json").string()}));
    EXPECT_EQ(fleet["unreachable"], json::array({"gone"}));
    ASSERT_EQ(fleet["failed"].size(), 1U);
    EXPECT_EQ(fleet["failed"][0]["host"], "refused");
    const std::string reason = fleet["failed"][0]["error"];
    EXPECT_EQ(reason.rfind("rtsurvey exited with status 2: rtsurvey: ", 0), 0U) << reason;
    EXPECT_NE(reason.find("99999"), std::string::npos) << reason;

    // The ranking is the first table: from its heading to the first empty line.
    const std::string table = readText(results / "fleet.txt");
    const std::vector<std::string> lines = splitLines(table);
    auto heading = std::find_if(lines.begin(), lines.end(),
                                [](const std::string &line) { return line.rfind("#  ", 0) == 0; });
    ASSERT_NE(heading, lines.end()) << table;
    const std::vector<std::string> ranking(heading + 1,
                                           std::find(heading, lines.end(), std::string()));
    ASSERT_EQ(ranking.size(), 2U) << table;
    for (const char *file : {"self-a.json", "self-b.json"}) {
        EXPECT_EQ(std::count_if(ranking.begin(), ranking.end(),
                                [&](const std::string &line) {
                                    return line.find((results / file).string()) !=
                                           std::string::npos;
                                }),
                  1)
            << table;
    }
    EXPECT_NE(table.find("\nunreachable: gone\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\nfailed: refused: rtsurvey exited with status 2: "), std::string::npos)
        << table;

    const std::string picture = readText(results / "fleet.svg");
    EXPECT_NE(picture.find("<svg"), std::string::npos);
}

} // namespace
