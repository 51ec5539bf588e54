// SPDX-License-Identifier: MIT
// The report's page: its parts (header, verdict, warnings, programs, context,
// comparison), each made from the surveys with every text from them escaped.
#include "htmlreport.h"

#include "contextitems.h"
#include "cputable.h"
#include "intervaltext.h"
#include "outputforms.h"
#include "surveyname.h"
#include "surveyoutput.h"
#include "surveystate.h"
#include "tally.h"
#include "terminaltext.h"

#include <ctime>
#include <map>
#include <optional>

namespace rtsurvey {

namespace {

using json = nlohmann::json;

// The style sheet: screen and A4 print. Its colours are those of reportColours().
constexpr std::string_view kStyle = R"(
body{font:15px/1.45 sans-serif;color:#1a1a1a;background:#ffffff;margin:0 auto;max-width:60em;padding:1em}
h1{font-size:1.6em;margin:.2em 0}h2{border-bottom:1px solid #595959;margin-top:1.6em}
table{border-collapse:collapse;margin:.5em 0}th,td{border:1px solid #8c8c8c;padding:.15em .5em;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}th{background:#e8e8e8;color:#1a1a1a}
.verdict{border:2px solid #1f4e79;background:#eef4fa;color:#1a1a1a;padding:.5em 1em}
.warning{border-left:4px solid #8a4b00;background:#fff6e5;color:#1a1a1a;padding:.3em .8em;margin:.5em 0}
.absent{color:#595959}pre{white-space:pre-wrap;overflow-wrap:anywhere}
svg{max-width:100%;height:auto}code{overflow-wrap:anywhere}
@media print{@page{size:A4;margin:15mm}body{max-width:none;font-size:10pt;padding:0}
details{display:block}details>*{display:block}h2{break-after:avoid}table,svg,.warning{break-inside:avoid}}
)";

// The pairs repeat by hand the text and background colours written in kStyle, such as #1a1a1a on
// #e8e8e8 for a table heading. Nothing derives one from the other, so a colour changed in the
// style sheet has to be changed here too, or reportColours() describes a page that is no longer
// made.
const std::vector<ColourPair> kColours{
    {"text", "#1a1a1a", "#ffffff"},      {"table heading", "#1a1a1a", "#e8e8e8"},
    {"verdict", "#1a1a1a", "#eef4fa"},   {"warning", "#1a1a1a", "#fff6e5"},
    {"not known", "#595959", "#ffffff"},
};

// Wraps a body in an element without escaping anything: the body must already be escaped or be
// markup built here, and the attributes go in verbatim, so they should be fixed text and not come
// from a survey. Plain text passed as the body would be read as markup.
std::string tag(std::string_view name, const std::string &escapedBody,
                std::string_view attributes = {})
{
    std::string open(name);
    if (!attributes.empty()) {
        open += " " + std::string(attributes);
    }
    return "<" + open + ">" + escapedBody + "</" + std::string(name) + ">";
}

// Takes plain text, unlike tag(), and escapes it itself. A caller that escaped first would show
// the entities as text, so an ampersand would appear as its five-character entity.
std::string absent(std::string_view text)
{
    return tag("span", htmlEscaped(text), "class=\"absent\"");
}

// A table: the heading row (scope col), then rows whose first cell is its heading.
std::string table(const std::vector<std::string> &headings,
                  const std::vector<std::vector<std::string>> &escapedRows,
                  std::string_view caption)
{
    // Caption and headings are escaped here while the cells are not, so callers pass the first two
    // as plain text and the cells as finished HTML.
    std::string html = "<table>" + tag("caption", htmlEscaped(caption)) + "<thead><tr>";
    for (const std::string &heading : headings) {
        html += tag("th", htmlEscaped(heading), "scope=\"col\"");
    }
    html += "</tr></thead><tbody>";
    for (const std::vector<std::string> &row : escapedRows) {
        html += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The first cell names its row for a screen reader through the scope attribute; the
            // others get class n, which the style sheet aligns right with digits of equal width.
            html += i == 0 ? tag("th", row[i], "scope=\"row\"") : tag("td", row[i], "class=\"n\"");
        }
        html += "</tr>";
    }
    return html + "</tbody></table>\n";
}

// An item missing from the context and one recorded as null read the same, "not known". A string
// is shown bare, since jsonExcerpt is used only for the other JSON types.
std::string contextValue(const Survey &survey, std::string_view name)
{
    const auto found = survey.context.find(std::string(name));
    if (found == survey.context.end() || found->second.value.is_null()) {
        return absent("not known");
    }
    const json &value = found->second.value;
    return htmlEscaped(value.is_string() ? value.get<std::string>() : jsonExcerpt(value));
}

// The load as its command line, as the table's header shows it; none without one.
std::string loadValue(const Survey &survey)
{
    const auto found = survey.context.find(std::string(item::kLoad));
    // No load is an ordinary state of a survey, so a missing or null item reads "none" here, where
    // contextValue would say "not known".
    if (found == survey.context.end() || found->second.value.is_null()) {
        return absent("none");
    }
    return htmlEscaped(loadCommandText(found->second.value));
}

// Reads a UTC time such as 1970-01-01T00:01:00Z, which gives 60. Text that does not fit the
// pattern gives nullopt, which howLong turns into "not known".
std::optional<std::int64_t> secondsOf(const std::string &iso)
{
    // Zeroed first because strptime sets only the fields its pattern names, and timegm reads the
    // structure afterwards.
    std::tm parts{};
    if (::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
        return std::nullopt;
    }
    // timegm takes the parts as UTC, as the Z says; mktime would apply the local time zone, and a
    // daylight saving change between start and finish would then distort the length.
    return static_cast<std::int64_t>(::timegm(&parts));
}

// Needs both times, in order: an unreadable one or a finish before the start gives "not known"
// rather than a negative length. Equal times are accepted and give 0 h 0 min 0 s.
std::string howLong(const Survey &survey)
{
    const std::optional<std::int64_t> start = secondsOf(survey.started);
    const std::optional<std::int64_t> end = secondsOf(survey.finished);
    if (!start || !end || *end < *start) {
        return absent("not known");
    }
    const std::int64_t s = *end - *start;
    // For 3725 s: 3725 / 3600 is 1 h, 3725 / 60 is 62 and 62 % 60 leaves 2 min, and 3725 % 60
    // leaves 5 s. Hours are not folded into days, so a two-day survey reads 48 h.
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min " +
           std::to_string(s % 60) + " s";
}

// Each text is escaped on its own and the line breaks are added between them afterwards; escaping
// the joined string would print the breaks as text.
std::string howItEnded(const Survey &survey)
{
    std::string html = htmlEscaped(endedText(survey));
    for (const std::string &resumed : resumedTexts(survey)) {
        html += "<br>" + htmlEscaped(resumed);
    }
    return html;
}

std::string header(const Survey &survey)
{
    // Every value in this list is finished HTML, through htmlEscaped, absent or a helper that uses
    // them, because the loop below passes it to tag() as it is. Only the names are escaped there.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"label", survey.label ? htmlEscaped(*survey.label) : absent("none")},
        {"host", contextValue(survey, item::kHost)},
        {"kernel", contextValue(survey, item::kKernelRelease)},
        {"preemption", contextValue(survey, item::kPreemption)},
        {"CPU", contextValue(survey, item::kCpuModel)},
        {"started", htmlEscaped(survey.started)},
        {"finished", htmlEscaped(survey.finished)},
        {"how long", howLong(survey)},
        {"load", loadValue(survey)},
        {"how it ended", howItEnded(survey)},
        {"made by", htmlEscaped(survey.toolVersion)},
        {"command line", tag("code", htmlEscaped(joined(survey.commandLine, " ")))},
    };
    std::string html = "<table class=\"header\">";
    for (const auto &[name, value] : rows) {
        html += "<tr>" + tag("th", htmlEscaped(name), "scope=\"row\"") + tag("td", value) + "</tr>";
    }
    return html + "</table>\n";
}

// A latency over all the samples in µs, with its interval where it has one; one that
// is not known says why (its rank among the overflows, or no sample).
std::string latencyText(const std::optional<double> &seconds,
                        const std::optional<PartialInterval> &ci95, const LatencyTotals &totals)
{
    // The entry for the maximum also serves p99.9, since it is used only to convert and format
    // seconds. The unit is written out as µs below, so the entry's display unit has to stay µs.
    const MetricInfo *info = findMetric("cyclictest", "latency_max_s");
    if (!seconds || info == nullptr) {
        // With 3 overflows and a limit of 400 the reader is told that the figure fell among the 3
        // samples of 400 µs or more. Without overflows there is no such bound to give, so it reads
        // "not measured".
        return absent(totals.overflows > 0
                          ? "not known: it fell among the " + std::to_string(totals.overflows) +
                                " samples of " + std::to_string(totals.limitUs) +
                                " µs or more (raise --latency-histogram)"
                          : "not measured");
    }
    const std::string value =
        ci95 ? valueWithInterval(seconds, ci95, *info) : numberText(*inDisplayUnit(seconds, *info));
    return htmlEscaped(value) + " µs";
}

// Gathers the budget, then two lines for each program that latencyTotals has an answer for, then
// the number of warnings, which is given even when it is 0. Programs without latency totals add
// nothing here and appear only in their own sections.
std::string verdict(const Survey &survey)
{
    std::string html = "<div class=\"verdict\" role=\"note\">" + tag("h2", "Verdict") + "<ul>";
    // Fetched once as an optional so that a survey without a budget still gets its line, saying
    // that none was measured, instead of leaving the reader to notice a gap.
    const std::optional<std::string> budget = budgetText(survey);
    html +=
        tag("li", "latency budget: " + (budget ? htmlEscaped(*budget)
                                               : absent("not measured (no --limit in this file)")));
    for (const ProgramSurvey &program : survey.programs) {
        if (const std::optional<LatencyTotals> totals = latencyTotals(program)) {
            html += tag("li", htmlEscaped(program.name) + ", all " +
                                  std::to_string(totals->samples) + " samples: p99.9 " +
                                  latencyText(totals->p999S, totals->p999Ci, *totals) +
                                  ", maximum " + latencyText(totals->maxS, std::nullopt, *totals) +
                                  " " + absent("(the maximum has no interval)"));
            const std::optional<std::string> day = projectedDayText(program);
            html += tag("li", htmlEscaped(program.name) + ", projected day's level: " +
                                  (day ? htmlEscaped(*day) : absent("not known")));
        }
    }
    html += tag("li", "warnings: " + std::to_string(survey.warnings.size()));
    return html + "</ul></div>\n";
}

// The heading is written even when there are no warnings, followed by a sentence saying so.
// Otherwise each warning carries its id, message and the evidence behind it, all escaped because
// they come from the survey file.
std::string warnings(const Survey &survey)
{
    std::string html = tag("h2", "Warnings");
    if (survey.warnings.empty()) {
        return html + tag("p", "None: nothing in the machine's set-up was found to hurt.");
    }
    for (const Warning &warning : survey.warnings) {
        html += "<div class=\"warning\">" + tag("h3", tag("code", htmlEscaped(warning.id))) +
                tag("p", htmlEscaped(warning.message)) +
                tag("p", "evidence: " + tag("code", htmlEscaped(warning.evidenceSource)) + " = " +
                             tag("code", htmlEscaped(jsonExcerpt(warning.evidenceValue)))) +
                "</div>\n";
    }
    return html;
}

// Converts from the file's unit to the display unit before formatting; a missing value becomes a
// dash, so the row keeps its number of cells and the columns stay aligned.
std::string shown(const std::optional<double> &value, const MetricInfo &info)
{
    const std::optional<double> display = inDisplayUnit(value, info);
    return display ? htmlEscaped(numberText(*display)) : absent("–");
}

std::string programTable(const ProgramSurvey &program)
{
    std::vector<std::vector<std::string>> rows;
    // Rows follow the order of metricsOf, not that of the summary map, so the tables of several
    // surveys list their metrics alike. A summary entry that metricsOf does not name gets no row.
    for (const MetricInfo &info : metricsOf(program.name)) {
        const auto found = program.summary.find(std::string(info.name));
        // A summary over 0 runs is skipped like a missing one, since its row would hold no
        // figures.
        if (found == program.summary.end() || found->second.n == 0) {
            continue;
        }
        const Summary &s = found->second;
        rows.push_back({htmlEscaped(shownName(info.name, info)) + " (" +
                            htmlEscaped(std::string(info.displayUnit)) + ")",
                        std::to_string(s.n), shown(s.min, info),
                        htmlEscaped(valueWithInterval(s.median, s.ci95.median, info)),
                        htmlEscaped(valueWithInterval(s.p90, s.ci95.p90, info)),
                        htmlEscaped(valueWithInterval(s.p99, s.ci95.p99, info)), shown(s.max, info),
                        shown(s.mean, info), shown(s.stddev, info)});
    }
    return table({"metric (unit)", "runs", "min", "median", "p90", "p99", "max", "mean", "stddev"},
                 rows, program.name + ": per-run figures; " + kIntervalNote);
}

// Each CPU's latency over the runs; nothing for a program that measures none.
std::string cpuTable(const ProgramSurvey &program)
{
    const std::vector<std::vector<std::string>> rows = cpuLatencyRows(program);
    if (rows.empty()) {
        return {};
    }
    std::vector<std::vector<std::string>> escaped;
    // The first row from cpuLatencyRows holds the headings, so the body starts at the second; the
    // empty check above is what makes begin() + 1 valid. The headings are passed on unescaped
    // because table() escapes them, and doing it twice would show entities.
    for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
        std::vector<std::string> cells;
        for (const std::string &cell : *row) {
            cells.push_back(htmlEscaped(cell));
        }
        escaped.push_back(std::move(cells));
    }
    const std::string note = cpuLatencyNote(program);
    return table(rows.front(), escaped, program.name + ": each CPU over all its ok runs") +
           (note.empty() ? std::string() : tag("p", absent(note)));
}

// Counts every status other than Ok as failed, whatever it is. Without such runs it returns an
// empty string, so the section gets no empty fold-out.
std::string failedRuns(const ProgramSurvey &program)
{
    std::vector<std::vector<std::string>> rows;
    for (const RunResult &run : program.runs) {
        if (run.status != RunStatus::Ok) {
            rows.push_back({std::to_string(run.repetition),
                            htmlEscaped(std::string(toString(run.status))),
                            run.error ? htmlEscaped(*run.error) : absent("none given")});
        }
    }
    if (rows.empty()) {
        return {};
    }
    return "<details>" +
           tag("summary", std::to_string(rows.size()) + " failed runs, with their errors") +
           table({"run", "how it ended", "error"}, rows, program.name + ": failed runs") +
           "</details>\n";
}

std::string programSection(const ProgramSurvey &program)
{
    // Declared before the reference and kept in the same scope, so that the tally stays valid if
    // tallyOf returns one it has placed here.
    std::optional<RunTally> made;
    const RunTally &tally = tallyOf(program, made);
    std::string html = tag("h3", htmlEscaped(program.name));
    // Builds plain text such as "20 runs, 18 ok" with one part for each entry of byStatus, and
    // escapes it once as a whole when it goes into the paragraph.
    std::string counts = std::to_string(tally.runs) + " runs";
    for (const auto &[status, count] : tally.byStatus) {
        counts += ", " + std::to_string(count) + " " + std::string(toString(status));
    }
    html += tag("p", htmlEscaped(counts));
    if (!program.commandLine.empty()) {
        html +=
            tag("p", "command line: " + tag("code", htmlEscaped(joined(program.commandLine, " "))));
    }
    // The tables come in a fixed order, from summary to detail. The last two functions may return
    // an empty string, so a program without CPU figures or failed runs simply ends earlier.
    return html + programTable(program) + cpuTable(program) + failedRuns(program);
}

// Shows every context item, where header() picks a few. Null items stay in the table as "not
// readable" and are included in the count on the fold-out's summary line.
std::string contextSection(const Survey &survey)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto &[name, contextItem] : survey.context) {
        rows.push_back({htmlEscaped(name),
                        contextItem.value.is_null()
                            ? absent("not readable")
                            : tag("code", htmlEscaped(jsonExcerpt(contextItem.value))),
                        tag("code", htmlEscaped(contextItem.source))});
    }
    return "<details>" +
           tag("summary",
               "The machine context in full (" + std::to_string(rows.size()) + " items)") +
           table({"item", "value", "from"}, rows, "machine context") + "</details>\n";
}

std::string figure(const ReportPicture &picture)
{
    const std::string svg = inlineSvg(picture);
    // An empty result means the picture holds no SVG element. Its description is then given as
    // text in place of the drawing, escaped by absent().
    if (svg.empty()) {
        return tag("p", absent("No picture: " + picture.description));
    }
    return "<figure>" + svg + tag("figcaption", htmlEscaped(picture.title)) + "</figure>\n";
}

std::string surveySection(const NamedSurvey &named, const ReportPicture &picture, bool several)
{
    const Survey &survey = named.survey;
    // With a single survey the page's h1 already carries its name, so the section heading is added
    // only when several surveys have to be told apart.
    std::string html = several ? tag("h2", htmlEscaped(surveyName(survey))) : std::string();
    html += tag("p", "file: " + tag("code", htmlEscaped(named.file)));
    html += header(survey) + verdict(survey) + warnings(survey);
    html += tag("h2", "Programs");
    for (const ProgramSurvey &program : survey.programs) {
        html += programSection(program);
    }
    html += figure(picture);
    return html + tag("h2", "Machine context") + contextSection(survey);
}

// The first survey is the baseline, and the heading names it. Changing the order of the surveys
// therefore changes what the others are compared against.
std::string comparisonSection(const std::vector<NamedSurvey> &surveys,
                              const ReportPicture &overlaid)
{
    std::string html =
        tag("h2", "Comparison against " + htmlEscaped(surveyName(surveys.front().survey)));
    const Comparison comparison = compareSurveys(surveys, kDefaultAlpha);
    // comparisonText is laid out as plain text, and the pre element keeps its spaces and line
    // breaks.
    html += tag("pre", htmlEscaped(comparisonText(comparison)));
    return html + figure(overlaid);
}

} // namespace

// Runs terminalText first and then replaces five characters by entities in one pass, so the
// ampersands it writes are not escaped again. Both kinds of quote are covered, which lets the
// result stand inside a quoted attribute as well as in a body. Call it exactly once for a text.
std::string htmlEscaped(std::string_view text)
{
    const std::string safe = terminalText(text);
    std::string html;
    html.reserve(safe.size());
    for (const char c : safe) {
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
        }
    }
    return html;
}

// Turns a stand-alone SVG document into an element for the page: cuts what precedes the svg tag,
// swaps the title and description for the page's own, and marks the drawing as an image for screen
// readers. Returns an empty string when there is no svg tag, which figure() relies on.
std::string inlineSvg(const ReportPicture &picture)
{
    const std::string::size_type start = picture.svg.find("<svg");
    if (start == std::string::npos) {
        return {};
    }
    // An XML declaration or document type before the element belongs to a separate file and has no
    // place inside an HTML body.
    std::string svg = picture.svg.substr(start);
    // Found before the erasing below and still right after it, because the title and description
    // lie behind the opening tag, so removing them does not move its end.
    const std::string::size_type open = svg.find('>');
    const std::string named = "<title>" + htmlEscaped(picture.title) + "</title><desc>" +
                              htmlEscaped(picture.description) + "</desc>";
    // gnuplot's own title and description name gnuplot; the page's say what is drawn.
    for (const std::string_view element : {"title", "desc"}) {
        const std::string from = "<" + std::string(element) + ">";
        const std::string to = "</" + std::string(element) + ">";
        const std::string::size_type a = svg.find(from);
        const std::string::size_type b = svg.find(to);
        // Requiring b > a keeps the length from wrapping around, as the positions are unsigned.
        // With a at 200 and b at 220 the title's closing tag adds 8, so 28 characters go, both
        // tags included.
        if (a != std::string::npos && b != std::string::npos && b > a) {
            svg.erase(a, b + to.size() - a);
        }
    }
    // The insertion has to come before the replacement: the new start of the tag is 11 characters
    // longer than the 4 it replaces, so open would no longer point at the end of the tag.
    svg.insert(open + 1, named);
    return svg.replace(0, 4, "<svg role=\"img\"");
}

// Needs at least one survey, since the title is taken from the first. Pictures are matched to
// surveys by position, and the comparison with its overlaid picture is added only from two surveys
// on.
std::string htmlReport(const std::vector<NamedSurvey> &surveys, const ReportPictures &pictures)
{
    const bool several = surveys.size() > 1;
    std::string title = "rtsurvey report: " + surveyName(surveys.front().survey);
    if (several) {
        title += " and " + std::to_string(surveys.size() - 1) + " more";
    }
    // The policy lets the page use inline styles and data: images and load nothing else, so the
    // style sheet and drawings have to be part of the page. A script, web font or linked style
    // sheet added later would be blocked by the browser.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
        tag("title", htmlEscaped(title)) + "\n<style>" + std::string(kStyle) +
        "</style></head>\n<body><main>" + tag("h1", htmlEscaped(title)) + "\n";
    // Copied because the caller's pictures are const and the list is brought to the surveys'
    // length, which keeps bySurvey[i] in range in the loop.
    std::vector<ReportPicture> bySurvey = pictures.bySurvey;
    bySurvey.resize(surveys.size()); // a survey without one shows none
    for (std::size_t i = 0; i < surveys.size(); ++i) {
        html += surveySection(surveys[i], bySurvey[i], several);
    }
    if (several) {
        html += comparisonSection(surveys, pictures.overlaid);
    }
    return html + "</main></body></html>\n";
}

// Hands out the constant list itself, not a copy. It is built during start-up, so it must not be
// read from another file's static initialiser, which may run earlier.
const std::vector<ColourPair> &reportColours()
{
    return kColours;
}

} // namespace rtsurvey
