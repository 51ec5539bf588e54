// SPDX-License-Identifier: MIT
// Compares surveys metric by metric: the samples of every metric come from the runs
// themselves (not the file's summary), so that the U test and the medians agree.
#include "compare.h"

#include "contextitems.h"
#include "hodgeslehmann.h"
#include "intervaltext.h"
#include "mannwhitney.h"
#include "outputforms.h"
#include "stats.h"
#include "surveyoutput.h"
#include "terminaltext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// The first program of that name wins if a survey lists it twice. The pointer refers into the
// survey passed in, so it holds only as long as that survey lives and its program list is not
// changed. A null result tells compareSurveys to leave the program out of the comparison.
const ProgramSurvey *programNamed(const Survey &survey, const std::string &name)
{
    for (const ProgramSurvey &program : survey.programs) {
        if (program.name == name) {
            return &program;
        }
    }
    return nullptr;
}

// Significance is decided first and direction second, so U is looked at only once p is below
// alpha. For a smaller-magnitude metric the caller has already run the test on absolute values,
// which lets the same rule for U serve here.
Verdict verdictOf(const MetricInfo &info, const MannWhitneyResult &test, std::size_t n1,
                  std::size_t n2, double alpha)
{
    // A p equal to alpha is not below it, so 0.05 at alpha 0.05 still reads as Same.
    if (!(test.pValue < alpha)) {
        return Verdict::Same;
    }
    if (info.better == Better::None) {
        return Verdict::Different;
    }
    // U counts the pairs where the baseline is the larger: above half of them, the
    // other survey tends lower, which is better for every metric with a direction.
    const double half = static_cast<double>(n1) * static_cast<double>(n2) / 2;
    // With 9 baseline runs and 10 others there are 90 pairs and half is 45. A U of 70 means the
    // baseline was the larger in most pairs, so the other survey is Better; a U of 20 makes it
    // Worse.
    return test.u > half ? Verdict::Better : Verdict::Worse;
}

// Both sample vectors must be non-empty and in ascending order, since the extremes are read from
// their ends. The descriptive figures are filled in before the check on the number of runs, so a
// row with too few runs still shows medians, extremes and ratio and lacks only p and a real
// verdict.
MetricComparison compareMetric(const std::string &file, const std::string &program,
                               const MetricInfo &info, const std::vector<double> &baseline,
                               const std::vector<double> &other, double alpha)
{
    MetricComparison c;
    c.file = file;
    c.program = program;
    c.metric = std::string(info.name);
    c.unit = std::string(info.unit);
    c.baselineN = baseline.size();
    c.otherN = other.size();
    c.baselineMedian = percentile(baseline, 0.5);
    c.otherMedian = percentile(other, 0.5);
    // A zero baseline median has no ratio, and the finite check also drops a quotient that
    // overflows, such as 1e300 over 1e-300. In both cases the ratio stays null, which becomes null
    // in the JSON. Medians of 40 and 50 give 1.25.
    if (c.baselineMedian != 0) {
        const double ratio = c.otherMedian / c.baselineMedian;
        if (std::isfinite(ratio)) {
            c.ratio = ratio;
        }
    }
    // The first and last elements stand for minimum and maximum, which holds only for sorted
    // samples. On an empty vector front and back would be undefined behaviour, and compareSurveys
    // keeps that out by calling here only when both sides have values.
    c.baselineMin = baseline.front();
    c.otherMin = other.front();
    c.baselineMax = baseline.back();
    c.otherMax = other.back();
    // Without an estimate the shift keeps its default of 0 and the interval stays null. The
    // estimate is made on the signed values, even for metrics whose test below uses magnitudes.
    if (const std::optional<ShiftEstimate> shift = hodgesLehmannShift(baseline, other)) {
        c.shift = shift->shift;
        c.shiftCi95 = shift->ci95;
    }
    // One short side is enough to stop: 30 baseline runs against 8 others give TooFew, while 9
    // against 9 go on to the test. The early return leaves p null, so nobody reads a p-value that
    // the verdict did not use.
    if (baseline.size() < kMinRunsToCompare || other.size() < kMinRunsToCompare) {
        c.verdict = Verdict::TooFew;
        return c;
    }
    MannWhitneyResult test;
    // For a metric that is best near zero the sign must not count. Values around -50 are worse
    // than values around 2, yet a test on signed values would rank them as lower and call them
    // better. The lambda takes its vector by value, so the caller's samples keep their signs and
    // order.
    if (info.better == Better::SmallerMagnitude) {
        const auto magnitudes = [](std::vector<double> values) {
            for (double &v : values) {
                v = std::fabs(v);
            }
            return values;
        };
        test = mannWhitneyU(magnitudes(baseline), magnitudes(other));
    } else {
        test = mannWhitneyU(baseline, other);
    }
    c.pValue = test.pValue;
    c.verdict = verdictOf(info, test, baseline.size(), other.size(), alpha);
    return c;
}

// A missing item comes back as JSON null, the same as an item stored with a null value. The
// comparison in compareSurveys therefore sees no difference between a survey that lacks the item
// and one that recorded null for it.
json itemValue(const Survey &survey, const std::string &item)
{
    const auto found = survey.context.find(item);
    return found == survey.context.end() ? json() : found->second.value;
}

// A value as JSON on one line, safe for a terminal, whatever the file held.
std::string oneLine(const json &value)
{
    // An indent of -1 keeps the dump on one line. The replace handler puts a substitute character
    // in place of invalid UTF-8, where the default handler would throw and lose the whole report
    // over one bad string.
    return terminalText(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// With four decimals a p of 0.00003 would show as 0.0000 and read as exactly zero, so anything
// under 0.0001 is given as a bound instead. A null p goes on to formatNumber like any other
// missing figure.
std::string formatP(const std::optional<double> &p)
{
    constexpr double kSmallest = 1e-4;
    if (p && *p < kSmallest) {
        return "<0.0001";
    }
    return formatNumber(p, 4);
}

// A tail figure's verdict as the table shows it: the maximum's flag in its place.
std::string tailVerdictText(const TailComparison &tail)
{
    // The flag is tested before the verdict because the maximum has no interval to judge by, so
    // its growth is the only thing the table can say of it.
    if (tail.grewPastTwice) {
        return "grew past " + numberText(kMaxGrowthFlagged) + "x";
    }
    return std::string(toString(tail.verdict));
}

// The all-samples figures of each latency program, the other survey beside the
// baseline, in the registry's unit for latencies: the samples, then each figure with
// its interval, ratio and verdict.
std::string latencyText(const Comparison &comparison, const std::string &file)
{
    std::vector<std::vector<std::string>> rows{
        {"all samples", "figure", "unit", "base [95 %]", "[95 %]", "ratio", "verdict"}};
    for (const LatencyComparison &l : comparison.latency) {
        // The registry entry of latency_max_s supplies the display unit and decimals for every
        // figure of the program, tail percentiles included. A program without that metric gets no
        // rows.
        const MetricInfo *info = findMetric(l.program, "latency_max_s");
        if (l.file != file || info == nullptr) {
            continue;
        }
        const std::string program = terminalText(l.program);
        rows.push_back({program, "samples", "", std::to_string(l.baseline.samples),
                        std::to_string(l.other.samples), "", ""});
        for (const TailComparison &tail : l.tails) {
            // The maximum is a single observed value and is printed bare; the other figures go
            // through valueWithInterval, which gets the interval as well, even when it is null.
            const bool max = tail.figure == "max";
            const auto shown = [&](const std::optional<double> &value,
                                   const std::optional<PartialInterval> &ci95) {
                return max ? formatNumber(inDisplayUnit(value, *info), info->decimals)
                           : valueWithInterval(value, ci95, *info);
            };
            rows.push_back({program, tail.figure, std::string(info->displayUnit),
                            shown(tail.baseline, tail.baselineCi95),
                            shown(tail.other, tail.otherCi95), formatNumber(tail.ratio, 3),
                            tailVerdictText(tail)});
        }
    }
    // Only the heading row is there, so no latency program matched this file. The empty string
    // lets comparisonText append the result without a check and without printing a bare heading.
    if (rows.size() == 1) {
        return {};
    }
    return formatColumns(rows, {Align::Left, Align::Left, Align::Left, Align::Right, Align::Right,
                                Align::Right, Align::Left});
}

// The level a program's runs project once a day, if they project one.
std::optional<ProjectionLevel> projectedDay(const ProgramSurvey &program)
{
    // The level is found through a pointer obtained from this local projection, so it is copied
    // into the returned optional. Handing the pointer itself to the caller could leave it dangling
    // once the projection is destroyed.
    const std::optional<Projection> projection = latencyProjection(program);
    const ProjectionLevel *day = projection ? periodLevel(*projection, kProjectedDayS) : nullptr;
    return day != nullptr ? std::optional(*day) : std::nullopt;
}

// The projected day's level of each side, "690 [560, 910]" in whole µs, "-" where
// refused; none where neither side has one, so that a comparison without reads as before.
std::string projectedDayText(const Comparison &comparison, const std::string &file)
{
    std::vector<std::vector<std::string>> rows{
        {"exceeded once a day", "unit", "base", "", "other"}};
    for (const ProjectedDayComparison &l : comparison.projectedDays) {
        const MetricInfo *info = findMetric(l.program, "latency_max_s");
        if (l.file != file || info == nullptr) {
            continue;
        }
        const auto shown = [info](const std::optional<ProjectionLevel> &day) {
            if (!day) {
                return std::string("-");
            }
            const auto whole = [info](double s) {
                return formatNumber(inDisplayUnit(s, *info), 0);
            };
            return whole(day->latencyS) + " [" + whole(day->ci95.low) + ", " +
                   whole(day->ci95.high) + "]";
        };
        rows.push_back({terminalText(l.program), std::string(info->displayUnit), shown(l.baseline),
                        "->", shown(l.other)});
    }
    if (rows.size() == 1) {
        return {};
    }
    return formatColumns(rows, {Align::Left, Align::Left, Align::Right, Align::Left, Align::Right});
}

// The line of a survey that a stop signal ended before its end; none for another.
std::optional<std::string> stoppedLine(const Comparison &comparison, std::size_t index)
{
    // The index is checked against the list of signals as well as the entry itself, because
    // Comparison is a plain struct and nothing in it forces that list to be as long as the list of
    // files. A file without an entry counts as not stopped.
    if (index >= comparison.interrupted.size() || !comparison.interrupted[index]) {
        return std::nullopt;
    }
    return "stopped early by " + terminalText(*comparison.interrupted[index]) + ": " +
           terminalText(comparison.files[index]) + " (fewer runs than asked)";
}

} // namespace

std::vector<std::string> stoppedNotes(const Comparison &comparison)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < comparison.files.size(); ++i) {
        if (std::optional<std::string> line = stoppedLine(comparison, i)) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

std::string_view toString(Verdict verdict)
{
    // These words go into the JSON as well as the table, so changing one changes what readers of
    // the comparison file must match. The return after the switch covers a value outside the
    // enumerators and keeps the function from ending without a result.
    switch (verdict) {
    case Verdict::Better:
        return "better";
    case Verdict::Worse:
        return "worse";
    case Verdict::Same:
        return "same";
    case Verdict::Different:
        return "different";
    case Verdict::TooFew:
        return "too-few";
    }
    return "too-few";
}

// The first survey is the baseline and each later one is compared with it alone, never with its
// neighbours. Three surveys a, b and c give the results of b against a, then c against a, all
// appended to the same flat lists and told apart by their file field. The text and JSON functions
// below only read those lists; no statistics are computed there.
Comparison compareSurveys(const std::vector<NamedSurvey> &surveys, double alpha)
{
    // The condition is negated as a whole so that a NaN alpha, for which both comparisons are
    // false, is refused too. The check comes first, so a bad alpha throws even for an empty list.
    if (!(alpha > 0 && alpha < 1)) {
        throw std::invalid_argument("alpha must be between 0 and 1");
    }
    Comparison comparison;
    comparison.alpha = alpha;
    // Both lists grow in the same step, which keeps entry i of the signals belonging to file i.
    // stoppedLine relies on that pairing.
    for (const NamedSurvey &named : surveys) {
        comparison.files.push_back(named.file);
        comparison.interrupted.push_back(named.survey.interrupted);
    }
    // Without surveys there is no front element to take as the baseline. With just one, the loop
    // below does not run, and the result holds its file and signal but no differences or metrics.
    if (surveys.empty()) {
        return comparison;
    }
    const Survey &baseline = surveys.front().survey;
    for (std::size_t i = 1; i < surveys.size(); ++i) {
        const NamedSurvey &other = surveys[i];
        // The set is the union of both sides' item names, so an item that only one survey has is
        // still compared, with null on the other side. It also lists each name once and in sorted
        // order, which fixes the order of the differences.
        std::set<std::string> items;
        for (const auto &[name, item] : baseline.context) {
            items.insert(name);
        }
        for (const auto &[name, item] : other.survey.context) {
            items.insert(name);
        }
        for (const std::string &item : items) {
            json before = itemValue(baseline, item);
            json after = itemValue(other.survey, item);
            if (before != after) {
                comparison.contextDifferences.push_back(
                    {other.file, item, std::move(before), std::move(after)});
            }
        }
        // The baseline's programs lead, so a program found only in the other survey is left out,
        // as is one the other survey lacks.
        for (const ProgramSurvey &program : baseline.programs) {
            const ProgramSurvey *counterpart = programNamed(other.survey, program.name);
            if (counterpart == nullptr) {
                continue;
            }
            const std::optional<LatencyTotals> baselineTotals = latencyTotals(program);
            const std::optional<LatencyTotals> otherTotals = latencyTotals(*counterpart);
            // Totals are needed on both sides here, while the projected day below is kept when
            // either side has one. A refused projection on one side is thus still visible beside
            // the other's level.
            if (baselineTotals && otherTotals) {
                comparison.latency.push_back({other.file, program.name, *baselineTotals,
                                              *otherTotals,
                                              compareTails(*baselineTotals, *otherTotals)});
            }
            ProjectedDayComparison day{other.file, program.name, projectedDay(program),
                                       projectedDay(*counterpart)};
            if (day.baseline || day.other) {
                comparison.projectedDays.push_back(std::move(day));
            }
            for (const MetricInfo &info : metricsOf(program.name)) {
                const std::string metric(info.name);
                const std::vector<double> before = completedValues(program.runs, metric);
                const std::vector<double> after = completedValues(counterpart->runs, metric);
                // This check upholds what compareMetric requires: medians and extremes need at
                // least one value on each side. A metric whose runs all failed on one side yields
                // no row, not a row of zeros.
                if (!before.empty() && !after.empty()) {
                    comparison.comparisons.push_back(
                        compareMetric(other.file, program.name, info, before, after, alpha));
                }
            }
        }
    }
    return comparison;
}

namespace {

json orNull(const std::optional<double> &value)
{
    return value ? json(*value) : json();
}

json intervalJson(const std::optional<PartialInterval> &ci95)
{
    // Each end may be missing on its own, so there are three shapes in the JSON: a pair of
    // numbers, a pair with null for the open end, such as [0.0002, null], and a plain null where
    // there is no interval.
    return ci95 ? json::array({orNull(ci95->low), orNull(ci95->high)}) : json();
}

json metricRowsJson(const std::vector<MetricComparison> &comparisons)
{
    // Starting from an explicit array makes an empty comparison come out as [] instead of null. In
    // nlohmann's library a braced list whose elements are all pairs starting with a string becomes
    // an object, which is how each row below turns into one.
    json rows = json::array();
    for (const MetricComparison &c : comparisons) {
        rows.push_back({
            {"file", c.file},
            {"program", c.program},
            {"metric", c.metric},
            {"unit", c.unit},
            {"baseline_n", c.baselineN},
            {"other_n", c.otherN},
            {"baseline_median", c.baselineMedian},
            {"other_median", c.otherMedian},
            {"ratio", orNull(c.ratio)},
            {"baseline_min", c.baselineMin},
            {"other_min", c.otherMin},
            {"baseline_max", c.baselineMax},
            {"other_max", c.otherMax},
            {"p_value", orNull(c.pValue)},
            {"shift", c.shift},
            {"shift_ci95",
             c.shiftCi95 ? json::array({c.shiftCi95->low, c.shiftCi95->high}) : json()},
            {"verdict", std::string(toString(c.verdict))},
        });
    }
    return rows;
}

json latencyRowsJson(const std::vector<LatencyComparison> &comparisons)
{
    const auto totals = [](const LatencyTotals &t) {
        return json{
            {"samples", t.samples}, {"p99_99_s", orNull(t.p9999S)}, {"max_s", orNull(t.maxS)}};
    };
    json latency = json::array();
    for (const LatencyComparison &l : comparisons) {
        json tails = json::array();
        for (const TailComparison &tail : l.tails) {
            // The verdict and the growth flag are separate fields here, whereas the table shows
            // the flag in the verdict's place. Figures stay in seconds, as the key names say, with
            // no conversion to the display unit.
            tails.push_back({{"figure", tail.figure},
                             {"baseline_s", orNull(tail.baseline)},
                             {"baseline_ci95", intervalJson(tail.baselineCi95)},
                             {"other_s", orNull(tail.other)},
                             {"other_ci95", intervalJson(tail.otherCi95)},
                             {"ratio", orNull(tail.ratio)},
                             {"verdict", std::string(toString(tail.verdict))},
                             {"grew_past_2x", tail.grewPastTwice}});
        }
        latency.push_back({{"file", l.file},
                           {"program", l.program},
                           {"baseline", totals(l.baseline)},
                           {"other", totals(l.other)},
                           {"tails", std::move(tails)}});
    }
    return latency;
}

json projectedDaysJson(const std::vector<ProjectedDayComparison> &comparisons)
{
    // A side whose projection was refused becomes null, so the key is present in every row. The
    // inner braces hold two numbers, not a string and a value, and so become a two-element array.
    const auto day = [](const std::optional<ProjectionLevel> &level) {
        return level ? json{{"latency_s", level->latencyS},
                            {"ci95", {level->ci95.low, level->ci95.high}}}
                     : json();
    };
    json days = json::array();
    for (const ProjectedDayComparison &d : comparisons) {
        days.push_back({{"file", d.file},
                        {"program", d.program},
                        {"baseline", day(d.baseline)},
                        {"other", day(d.other)}});
    }
    return days;
}

} // namespace

json comparisonToJson(const Comparison &comparison)
{
    json differences = json::array();
    for (const ContextDifference &d : comparison.contextDifferences) {
        differences.push_back(
            {{"file", d.file}, {"item", d.item}, {"baseline", d.baseline}, {"other", d.other}});
    }
    json interrupted = json::array();
    // One entry is written per file, null for a survey that was not stopped, so that a reader can
    // match this list to the files by position.
    for (const std::optional<std::string> &signal : comparison.interrupted) {
        interrupted.push_back(signal ? json(*signal) : json());
    }
    json document{
        {"format", "rtsurvey-compare"},
        {"format_version", 1},
        {"files", comparison.files},
        {"interrupted", std::move(interrupted)},
        {"context_differences", std::move(differences)},
        {"comparisons", metricRowsJson(comparison.comparisons)},
        {"latency", latencyRowsJson(comparison.latency)},
    };
    // Only where a survey projects, so that the others read as before.
    if (!comparison.projectedDays.empty()) {
        document["projected_day"] = projectedDaysJson(comparison.projectedDays);
    }
    return document;
}

namespace {

// The metrics named below the tables, by their better direction, each once.
struct DirectionNotes {
    std::vector<std::string> lower, magnitude, none;
    bool tooFew = false;

    void note(const MetricInfo &info, const MetricComparison &c)
    {
        // The list is picked by reference, so the push below changes the member itself. Any
        // direction other than the first two falls to the last list. The search keeps a metric
        // from being named twice when several programs or files share it.
        std::vector<std::string> &list = info.better == Better::Lower              ? lower
                                         : info.better == Better::SmallerMagnitude ? magnitude
                                                                                   : none;
        if (std::find(list.begin(), list.end(), c.metric) == list.end()) {
            list.push_back(c.metric);
        }
        tooFew = tooFew || c.verdict == Verdict::TooFew;
    }
};

// Which two files, how each ended short where it did, and the context that differs.
std::string pairHeading(const Comparison &comparison, std::size_t i)
{
    const std::string &file = comparison.files[i];
    std::string text =
        terminalText(comparison.files.front()) + " (baseline) against " + terminalText(file) + "\n";
    // Index 0 is the baseline, so its note is repeated under every pair. comparisonText starts its
    // pairs at 1, so the two indexes differ and no line is printed twice.
    for (const std::size_t side : {std::size_t{0}, i}) {
        if (const std::optional<std::string> line = stoppedLine(comparison, side)) {
            text += *line + "\n";
        }
    }
    std::vector<std::vector<std::string>> differences;
    std::vector<std::string> latencySettings;
    for (const ContextDifference &d : comparison.contextDifferences) {
        if (d.file == file) {
            // A load is its command line, not its record.
            const auto shown = [&d](const json &value) {
                return d.item == item::kLoad ? loadCommandText(value) : oneLine(value);
            };
            differences.push_back(
                {"  " + terminalText(d.item), shown(d.baseline), "->", shown(d.other)});
            // Items that change how latency is measured are gathered apart from the table, since a
            // difference in one of them means the latency verdicts do not compare like with like.
            // The warning after the table names exactly those items.
            if (std::find(kLatencySettingItems.begin(), kLatencySettingItems.end(), d.item) !=
                kLatencySettingItems.end()) {
                latencySettings.push_back(d.item);
            }
        }
    }
    if (differences.empty()) {
        return text + "context: no item differs\n";
    }
    text += "context that differs:\n" + formatColumns(differences, {});
    if (!latencySettings.empty()) {
        text += "cyclictest measured differently (" + joined(latencySettings, ", ") +
                "): its verdicts below set unlike measurements side by side\n";
    }
    return text;
}

// Each metric of the file against the baseline, one row a metric; empty when none
// has completed runs in both.
std::string metricTable(const Comparison &comparison, const std::string &file,
                        DirectionNotes &notes)
{
    std::vector<std::vector<std::string>> rows{
        {"program", "metric", "unit", "base n", "n", "base median", "median", "ratio", "p",
         "shift [95 %]", "verdict", "base min", "min", "base max", "max"}};
    for (const MetricComparison &c : comparison.comparisons) {
        // The lookup is made only for rows of this file. A row of another file and a metric
        // unknown to the registry both end as null and are skipped by the same test.
        const MetricInfo *info = c.file == file ? findMetric(c.program, c.metric) : nullptr;
        if (info == nullptr) {
            continue;
        }
        const auto shown = [info](double value) {
            return formatNumber(inDisplayUnit(value, *info), info->decimals);
        };
        rows.push_back({c.program, c.metric, std::string(info->displayUnit),
                        std::to_string(c.baselineN), std::to_string(c.otherN),
                        shown(c.baselineMedian), shown(c.otherMedian), formatNumber(c.ratio, 3),
                        formatP(c.pValue), shiftText(c.shift, c.shiftCi95, *info),
                        std::string(toString(c.verdict)), shown(c.baselineMin), shown(c.otherMin),
                        shown(c.baselineMax), shown(c.otherMax)});
        // Noting the metric only after its row is added means the legend explains just the metrics
        // a reader can see.
        notes.note(*info, c);
    }
    if (rows.size() == 1) {
        return {};
    }
    return formatColumns(rows,
                         {Align::Left, Align::Left, Align::Left, Align::Right, Align::Right,
                          Align::Right, Align::Right, Align::Right, Align::Right, Align::Right,
                          Align::Left, Align::Right, Align::Right, Align::Right, Align::Right});
}

// What the tables' directions, p, shift and too-few mean.
std::string legend(const Comparison &comparison, const DirectionNotes &notes)
{
    // The text opens with a line break to stand apart from the last table. Lines on direction,
    // tail figures and too few runs appear only where they apply, while those on p and shift are
    // printed every time.
    std::string text = "\n";
    if (!notes.lower.empty()) {
        text += "lower is better: " + joined(notes.lower, ", ") + "\n";
    }
    if (!notes.magnitude.empty()) {
        text += "smaller magnitude is better: " + joined(notes.magnitude, ", ") + "\n";
    }
    if (!notes.none.empty()) {
        text += "no better direction (different or same): " + joined(notes.none, ", ") + "\n";
    }
    text += "p: two-sided Mann-Whitney U test, normal approximation with tie and continuity "
            "corrections; verdict at alpha " +
            numberText(comparison.alpha) + "\n";
    text += "shift: Hodges-Lehmann, the median of the differences other - baseline, with its "
            "95 % interval ([?]: too few runs for one)\n";
    if (!comparison.latency.empty()) {
        text += "all samples: better or worse where the two 95 % intervals do not overlap, same "
                "where they do, not-known where one is missing ([?], -); the max has none: "
                "flagged where it grew past " +
                numberText(kMaxGrowthFlagged) + "x the baseline's\n";
    }
    if (notes.tooFew) {
        text += "note: too-few means fewer than " + std::to_string(kMinRunsToCompare) +
                " completed runs on a side; survey with more repetitions (-n " +
                std::to_string(kMinRunsToCompare) + " or more) for a verdict\n";
    }
    return text;
}

} // namespace

std::string comparisonText(const Comparison &comparison)
{
    std::string text;
    if (comparison.files.empty()) {
        return text;
    }
    // One set of notes is handed to every pair's table, so the legend is written once at the end
    // and covers all of them.
    DirectionNotes notes;
    for (std::size_t i = 1; i < comparison.files.size(); ++i) {
        const std::string &file = comparison.files[i];
        text += i > 1 ? "\n" : "";
        text += pairHeading(comparison, i);
        const std::string table = metricTable(comparison, file, notes);
        // Without a metric row the pair ends here, and its latency and projected day tables are
        // not printed either. The legend still follows after the last pair.
        if (table.empty()) {
            text += "no program and metric with completed runs in both\n";
            continue;
        }
        text += table + latencyText(comparison, file) + projectedDayText(comparison, file);
    }
    return text + legend(comparison, notes);
}

} // namespace rtsurvey
