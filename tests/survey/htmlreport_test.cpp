// SPDX-License-Identifier: MIT
// Tests of the report page: its one escaping function, its colours' contrast, the label
// command, and the pages of real surveys rendered in a real browser (headless chromium).
#include "child_limit.h"
#include "htmlreport.h"
#include "pathsearch.h"
#include "process.h"
#include "surveyfile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using rtsurvey::htmlEscaped;

// Checks the survey report at three levels: library functions called in this process, the rtsurvey
// program run as a child, and chromium loading the page it wrote. In the fixture's tests data goes
// through files: a survey JSON is copied, edited or made in the test's scratch folder, a command
// reads it, and the test reads back the file or page that results. The browser tests then take the
// page's DOM, log and screenshot size from render(), which needs chromium to be there, so
// REQUIRE_BROWSER() has to come first in each of them. Tests that render several pages share one
// scratch folder and remove the browser profiles between pages.
const std::string kRtsurvey = RTSURVEY_PATH;
const std::string kBinDir = RTC_BIN_DIR;
const std::string kSmall = std::string(RTC_SURVEY_FIXTURES) + "/surveys/small.json";
// If a page let this through as markup it would become an element whose failed load runs a script,
// so a search for "<img" is enough to tell markup from text.
constexpr std::string_view kHostile = "<img src=x onerror=alert(1)>";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a missing file shows up in the caller's next check or as a json::parse exception.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before a child process started next reads it. An existing file is replaced.
void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(HtmlEscaped, LeavesNoMarkupAndNoControlCharacter)
{
    // The last three rows hold the less obvious rules: a control character becomes visible text
    // (\a gives \x07), a byte that is not UTF-8 is spelt out while the "<" after it is still
    // escaped, and text that is already escaped is escaped again, so the function must be applied
    // exactly once to a text. The µ of the first row shows that valid multi-byte characters pass
    // unchanged.
    const struct {
        std::string_view text, escaped;
    } cases[] = {
        {"plain µs", "plain µs"},
        {kHostile, "&lt;img src=x onerror=alert(1)&gt;"},
        {"a&b \"q\" 'r'", "a&amp;b &quot;q&quot; &#39;r&#39;"},
        {"</title><script>", "&lt;/title&gt;&lt;script&gt;"},
        {"bell\a", "bell\\x07"},
        {"\xff<", "\\xFF&lt;"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(htmlEscaped(c.text), c.escaped) << c.text;
    }
}

// WCAG 2's relative luminance of #rrggbb and the contrast ratio of two.
double luminance(std::string_view hex)
{
    // White gives 0.2126 + 0.7152 + 0.0722 = 1 and black gives 0, the two ends of the range.
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        // The digits of channel i start at 1 + 2i, past the "#": offsets 1, 3 and 5. The full
        // six-digit form is required, as with "#fff" the third substr starts beyond the end and
        // throws.
        const double c = std::stoi(std::string(hex.substr(1 + 2 * static_cast<std::size_t>(i), 2)),
                                   nullptr, 16) /
                         255.0;
        // Undoes the sRGB curve, which is linear near black: 0x0a is 10/255 = 0.0392 and is
        // divided by 12.92, while 0x0b is 0.0431 and takes the power.
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// The page says what the file holds in words: a load as its command line (not its
// record), a p99.9 among the overflows as not known and why.
TEST(HtmlReport, ShowsTheLoadAsItsCommandLineAndWhyAPercentileIsNotKnown)
{
    rtsurvey::Survey survey = rtsurvey::readSurveyFile(kSmall);
    // The value is an object with the command as an array, and the source is "--load". The page
    // has to join the words and add the CPUs, as the cell searched for below shows.
    survey.context["load"] = {json{{"command", {"stress-ng", "--cpu", "2"}}, {"cpus", "3-4"}},
                              "--load"};
    rtsurvey::ProgramSurvey latency;
    latency.name = "cyclictest";
    rtsurvey::RunResult run;
    run.status = rtsurvey::RunStatus::Ok;
    // Of 1000 samples 990 are in the 5 µs bucket and 10 are beyond the 100 µs histogram. The p99.9
    // is about the 999th in order, past the 990 whose values are known, so no figure can be given
    // for it. The CPU's times are in seconds: its 3e-4 maximum is 300 µs.
    run.latency = rtsurvey::RunLatency{rtsurvey::LatencyHistogram{100, {{5, 990}}, 10},
                                       {{2, 1000, 10, 5e-6, 6e-6, 3e-4, {}}}};
    latency.runs.push_back(run);
    survey.programs.push_back(latency);
    const std::string page = rtsurvey::htmlReport({{"s.json", survey}}, {});
    EXPECT_NE(page.find("<td>stress-ng --cpu 2 on CPUs 3-4</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("p99.9 <span class=\"absent\">not known: it fell among the 10 samples "
                        "of 100 µs or more (raise --latency-histogram)</span>"),
              std::string::npos)
        << page;
}

TEST(ReportColours, EveryPairPassesWcagAa)
{
    // Without this an empty list would pass, as the loop would check nothing.
    ASSERT_FALSE(rtsurvey::reportColours().empty());
    for (const rtsurvey::ColourPair &pair : rtsurvey::reportColours()) {
        const double a = luminance(pair.foreground);
        const double b = luminance(pair.background);
        // The lighter colour goes on top, so it does not matter which of the two is the text. The
        // ratio runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
        const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // 4.5 is the AA minimum for text of normal size, applied here to each pair whatever its
        // use.
        EXPECT_GE(ratio, 4.5) << pair.name;
    }
}

// A folder of its own for each test, removed after it.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the XXXXXX, so it needs this writable string.
        // scratch is set only once the folder exists: after a failure it stays empty and TearDown
        // removes nothing.
        std::string pattern = (fs::temp_directory_path() / "rtc-report-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Runs the program under test as a child with these arguments. The method has the namespace's
    // name, but a lookup before "::" ignores functions, so rtsurvey::readSurveyFile in a test body
    // still finds the namespace.
    ProcessResult rtsurvey(std::vector<std::string> args) const
    {
        args.insert(args.begin(), kRtsurvey);
        return runChild(args);
    }

    // small.json with hostile and odd text in every text field that reaches the page.
    fs::path hostileFile() const
    {
        json document = json::parse(readFile(kSmall));
        // After the markup come U+202E, which reverses the text direction, a bell, the C1 control
        // U+0085 and an entity that is already escaped. All of it must be valid UTF-8, because
        // dump() below throws on anything else; a stray byte is therefore tried only on
        // htmlEscaped itself.
        const std::string odd = std::string(kHostile) + " \xe2\x80\xae\a\xc2\x85&amp;";
        // operator[] on a non-const document adds a key that is not there, so if a field of the
        // format is renamed these lines have to follow, or they write a stray key without an
        // error.
        document["label"] = odd;
        document["context"]["host"]["value"] = std::string(kHostile);
        document["context"]["kernel_release"]["value"] = odd;
        document["context"]["cpu_model"]["source"] = odd;
        document["command_line"].push_back(odd);
        document["warnings"][0]["message"] = odd;
        document["warnings"][0]["evidence"]["source"] = odd;
        document["warnings"][0]["evidence"]["value"] = odd;
        for (json &program : document["programs"]) {
            for (json &run : program["runs"]) {
                // Only runs that did not end ok are given an error text; ok runs keep the fields
                // they had.
                if (run["status"] != "ok") {
                    run["error"] = odd;
                }
            }
        }
        const fs::path file = scratch / "hostile.json";
        writeFile(file, document.dump(1));
        return file;
    }

    fs::path scratch;
};

TEST_F(ReportTest, LabelIsSetInPlaceAndKeepsTheFileValid)
{
    const fs::path file = scratch / "s.json";
    fs::copy_file(kSmall, file);
    json before = json::parse(readFile(file));
    const ProcessResult r = rtsurvey({"label", file.string(), "under stress-ng"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(rtsurvey::readSurveyFile(file).label, "under stress-ng");
    json after = json::parse(readFile(file));
    // Once the label is gone the two documents must be equal, which also means that small.json
    // itself must have no label.
    after.erase("label");
    EXPECT_EQ(after, before) << "a field other than the label changed";
    // The folder held s.json alone, so one entry means the rewrite left nothing else behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1)
        << "a temporary file was left beside it";
    // An empty label removes the label: it reads back as absent, not as an empty string.
    ASSERT_EQ(rtsurvey({"label", file.string(), ""}).exitStatus, 0);
    EXPECT_FALSE(rtsurvey::readSurveyFile(file).label.has_value());
}

TEST_F(ReportTest, AFileThatDoesNotReadIsRefusedAndNothingIsWritten)
{
    const fs::path broken = scratch / "broken.json";
    // The object is never closed, so it fails as JSON before any field can be looked at.
    writeFile(broken, "{\"format\": \"rtsurvey\"");
    const std::string before = readFile(broken);
    // The report is given a good file first and the broken one second: one unreadable file must
    // stop the whole page, even after another has been read.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"label", broken.string(), "x"},
          std::vector<std::string>{"report", kSmall, broken.string(), "-o",
                                   (scratch / "r.html").string()}}) {
        const ProcessResult r = rtsurvey(args);
        EXPECT_EQ(r.exitStatus, 2) << args[0];
        EXPECT_NE(r.err.find("broken.json"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(broken), before);
    EXPECT_FALSE(fs::exists(scratch / "r.html"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
}

TEST_F(ReportTest, HostileTextStaysText)
{
    const fs::path page = scratch / "r.html";
    const ProcessResult r = rtsurvey({"report", hostileFile().string(), "-o", page.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string html = readFile(page);
    // This searches the whole page, so the report's own markup must not use an img element either.
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(html.find("\xc2\x85"), std::string::npos) << "a C1 control";
    EXPECT_EQ(html.find("\xe2\x80\xae"), std::string::npos) << "a bidirectional override";
}

// What the browser made of a page: its DOM, its log, its screenshot's size.
struct Rendered {
    std::string dom;
    std::string log;
    // Stays 0 when chromium wrote no picture, which fails the callers' size checks.
    std::uintmax_t screenshotBytes = 0;
};

// Empty when chromium is not on PATH. render() dereferences the result without a check.
std::optional<std::string> browser()
{
    return rtsurvey::searchPath("chromium");
}

// Loads the page twice, in two chromium processes: one prints the DOM as it stands after loading,
// the other takes the screenshot.
Rendered render(const fs::path &page, const fs::path &folder)
{
    std::vector<std::string> common{*browser(),
                                    "--headless",
                                    "--disable-gpu",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--enable-logging=stderr",
                                    "--v=0",
                                    "--window-size=1200,1600"};
    // Chromium does not start as root with its sandbox on, as when the tests run in a container.
    if (::geteuid() == 0) {
        common.emplace_back("--no-sandbox");
    }
    // Each action gets its own profile folder, so the second process does not meet the state or
    // the lock of the first.
    const auto run = [&](const std::string &profile, const std::string &action) {
        std::vector<std::string> args = common;
        args.push_back("--user-data-dir=" + (folder / profile).string());
        args.push_back(action);
        // A file URL needs an absolute path.
        args.push_back("file://" + fs::absolute(page).string());
        ProcessOptions options;
        options.timeoutSeconds = 60.0;
        return runChild(args, options);
    };
    const ProcessResult dom = run("dom-profile", "--dump-dom");
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(dom.exitStatus, 0) << dom.err;
    const fs::path png = folder / "shot.png";
    const ProcessResult shot = run("shot-profile", "--screenshot=" + png.string());
    EXPECT_EQ(shot.exitStatus, 0) << shot.err;
    return {dom.out, dom.err + shot.err, fs::exists(png) ? fs::file_size(png) : 0};
}

// A macro and not a function, because GTEST_SKIP and GTEST_FAIL return from the function they
// stand in, which has to be the test itself. RTC_REQUIRE_BROWSER=1 turns the skip into a failure,
// for machines where these tests must not be passed over.
#define REQUIRE_BROWSER()                                                                          \
    do {                                                                                           \
        if (!browser()) {                                                                          \
            const char *require = std::getenv("RTC_REQUIRE_BROWSER");                              \
            if (require != nullptr && std::string(require) == "1") {                               \
                GTEST_FAIL() << "chromium is not on PATH and RTC_REQUIRE_BROWSER=1";               \
            }                                                                                      \
            GTEST_SKIP() << "chromium is not on PATH (Debian package chromium)";                   \
        }                                                                                          \
    } while (false)

// Every reference of the page: only its own fragments and data: URLs.
void expectNothingFetched(const std::string &html)
{
    // An attribute inside a tag; text that only looks like one is escaped text.
    const std::regex reference(
        R"re(<[a-zA-Z][^>]*?\s(?:src|href|xlink:href|action|poster)\s*=\s*["']?([^"' >]*))re",
        std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        // rfind at position 0 tests for a prefix: "#runs" passes, "style.css" does not, and
        // neither does an empty target.
        EXPECT_TRUE(target.rfind('#', 0) == 0 || target.rfind("data:", 0) == 0) << target;
    }
    // The page must also carry the policy that makes the browser itself block whatever is not
    // expressly allowed.
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
}

// How each file ended reaches the page's header: a journal whose survey has not ended,
// the file recovered from it, a resumed survey; each page renders without a fault.
TEST_F(ReportTest, PagesSayHowEachSurveyEnded)
{
    REQUIRE_BROWSER();
    // A real journal kept (its --json could not be written), its end line then dropped:
    // the journal of a survey still running or one that died.
    const fs::path journal = scratch / "s.json.journal";
    // Each write to /dev/full fails as on a full disk, so the survey runs to its end but cannot
    // save its JSON; it exits with 4 and the journal stays.
    const ProcessResult made =
        rtsurvey({"-n", "2", "--programs", "cyclemeter,fifoprobe", "--bindir", kBinDir, "-q",
                  "--journal", journal.string(), "--json", "/dev/full"});
    ASSERT_EQ(made.exitStatus, 4) << made.err;
    std::string lines = readFile(journal);
    ASSERT_NE(lines.find("\"type\":\"end\""), std::string::npos);
    // The search starts at size - 2 to pass over the final newline and finds the one before the
    // last line. "a\nend\n" has 6 characters: the search from 4 finds 1, and erasing from 2 leaves
    // "a\n".
    lines.erase(lines.rfind('\n', lines.size() - 2) + 1);
    writeFile(journal, lines);
    // Writes s.json beside the journal, which is the second case below. The journal must survive
    // this, as the first case reports on it.
    ASSERT_EQ(rtsurvey({"recover", journal.string()}).exitStatus, 0);
    json resumed = json::parse(readFile(kSmall));
    resumed["resumptions"] = json::array({{{"at", "2026-12-18T16:00:00Z"}, {"gap_s", 42.5}}});
    writeFile(scratch / "resumed.json", resumed.dump());
    const struct {
        const char *file;
        std::vector<std::string> expected;
    } cases[] = {
        {"s.json.journal",
         {"not finished: read from a journal with no end line", "its last run ended 20",
          "cyclemeter: per-run figures"}},
        {"s.json", {"recovered from the journal of a survey that died", "fifoprobe"}},
        {"resumed.json",
         {"complete<br>resumed at 2026-12-18T16:00:00Z, 42.5 s after its last run"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path page = scratch / "r.html";
        const ProcessResult r =
            rtsurvey({"report", (scratch / c.file).string(), "-o", page.string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const Rendered shown = render(page, scratch);
        for (const std::string &text : c.expected) {
            EXPECT_NE(shown.dom.find(text), std::string::npos) << text;
        }
        EXPECT_EQ(shown.log.find("CONSOLE"), std::string::npos) << shown.log;
        EXPECT_GT(shown.screenshotBytes, 20000U) << "the screenshot looks blank";
        // The next page then starts with fresh profiles.
        fs::remove_all(scratch / "dom-profile");
        fs::remove_all(scratch / "shot-profile");
    }
}

struct BrowserCase {
    const char *name;
    std::vector<std::string> surveyArgs; // a survey made for it; empty: the files below
    bool interrupted;                    // the survey file marked stopped by SIGINT
    std::vector<std::string> expected;   // in the DOM
};

TEST_F(ReportTest, PagesRenderInABrowserWithTheirFigures)
{
    REQUIRE_BROWSER();
    // The second case keeps a histogram of 1 µs and sets a limit of 1 µs, so samples of 1 µs or
    // more overflow the one and exceed the other, which brings out the page's wording for both.
    // The third runs to its end and is marked afterwards.
    const std::vector<BrowserCase> cases{
        {"quick",
         {"-n", "2", "--programs", "cyclemeter,fifoprobe", "--label", "quick one"},
         false,
         {"quick one", "cyclemeter: per-run figures", "fifoprobe"}},
        {"overflows",
         {"-n", "1", "--programs", "cyclictest", "--latency-duration", "1", "--latency-histogram",
          "1", "--limit", "1us"},
         false,
         {"cyclictest: per-run figures", "samples: p99.9", "over budget: limit 1 µs: ",
          "cyclictest: each CPU over all its ok runs", "<th scope=\"col\">p99.9 µs</th>"}},
        {"interrupted",
         {"-n", "1", "--programs", "cyclemeter"},
         true,
         {"stopped by a signal (SIGINT)"}},
    };
    for (const BrowserCase &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch / (std::string(c.name) + ".json");
        std::vector<std::string> args = c.surveyArgs;
        // "--json" must stay last, since the file name pushed after the loop is its value.
        for (const char *extra : {"--bindir", kBinDir.c_str(), "-q", "--json"}) {
            args.push_back(extra);
        }
        args.push_back(file.string());
        const ProcessResult made = rtsurvey(args);
        // The exit status is not checked, only that a file was written; the program's errors are
        // shown if it was not.
        ASSERT_TRUE(fs::exists(file)) << made.err;
        // Setting the field by hand gives the interrupted state without having to time a real
        // signal.
        if (c.interrupted) {
            json document = json::parse(readFile(file));
            document["interrupted"] = "SIGINT";
            writeFile(file, document.dump());
        }
        const fs::path page = scratch / (std::string(c.name) + ".html");
        const ProcessResult r = rtsurvey({"report", file.string(), "-o", page.string()});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::string html = readFile(page);
        // Checks the file as written, before the browser parses it.
        expectNothingFetched(html);
        const Rendered shown = render(page, scratch);
        for (const std::string &text : c.expected) {
            EXPECT_NE(shown.dom.find(text), std::string::npos) << text;
        }
        // Each figure of the file reaches the DOM as a table cell.
        EXPECT_NE(shown.dom.find("<th scope=\"col\">median</th>"), std::string::npos);
        EXPECT_EQ(shown.log.find("Uncaught"), std::string::npos) << shown.log;
        EXPECT_EQ(shown.log.find("CONSOLE"), std::string::npos) << shown.log;
        // Chromium logs "Refused" when the page's own policy blocks something, such as an inline
        // style or script it does not allow.
        EXPECT_EQ(shown.log.find("Refused"), std::string::npos) << shown.log;
        EXPECT_GT(shown.screenshotBytes, 20000U) << "the screenshot looks blank";
        fs::remove_all(scratch / "dom-profile");
        fs::remove_all(scratch / "shot-profile");
    }
}

TEST_F(ReportTest, HostileTextStaysTextInTheBrowserAndTwoFilesCompare)
{
    REQUIRE_BROWSER();
    const fs::path page = scratch / "r.html";
    // small.json comes first and its altered copy second, so the page has two surveys to compare
    // and the odd text also passes through the comparison.
    const ProcessResult r =
        rtsurvey({"report", kSmall, hostileFile().string(), "-o", page.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    expectNothingFetched(readFile(page));
    const Rendered shown = render(page, scratch);
    // The DOM is written out again from what the browser parsed, so text taken for markup would
    // appear here as a real img tag, while text that stayed text has its "<" escaped again.
    EXPECT_EQ(shown.dom.find("<img"), std::string::npos);
    EXPECT_NE(shown.dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(shown.dom.find("Comparison against"), std::string::npos);
    EXPECT_EQ(shown.log.find("Uncaught"), std::string::npos) << shown.log;
    EXPECT_EQ(shown.log.find("CONSOLE"), std::string::npos) << shown.log;
}

} // namespace
