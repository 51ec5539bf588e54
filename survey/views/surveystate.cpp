// SPDX-License-Identifier: MIT
// A survey's state in words: its end, resumptions, budget and projection.
#include "surveystate.h"

#include "histogram.h"
#include "latencylimit.h"
#include "latencyprojection.h"
#include "outputforms.h"
#include "terminaltext.h"

namespace rtsurvey {

// Each function here reads one part of a loaded survey and puts it into words, changing nothing
// and calling none of the others. An empty optional means there is nothing to say, whereas a
// refused projection still gives a text with its reason.
std::string endedText(const Survey &survey)
{
    const std::string lastRun =
        survey.lastRunEnded ? "its last run ended " + *survey.lastRunEnded : "no run had ended";
    // journalEnded has three states: unset when the survey was not read from a journal, false for
    // a journal without its end line, true for one with it. Only false returns here, before
    // recovered and interrupted are looked at.
    if (survey.journalEnded && !*survey.journalEnded) {
        return "not finished: read from a journal with no end line, so its survey is still "
               "running or died (rtsurvey recover makes its file); " +
               lastRun;
    }
    std::string text;
    // Recovery wins over interruption: a survey with both set is reported as recovered, without
    // its signal.
    if (survey.recovered) {
        text = "recovered from the journal of a survey that died (rtsurvey recover); " + lastRun;
    } else if (survey.interrupted) {
        text = "stopped by a signal (" + *survey.interrupted + ")";
    } else {
        text = "complete";
    }
    return survey.journalEnded ? text + ", read from its journal" : text;
}

std::vector<std::string> resumedTexts(const Survey &survey)
{
    std::vector<std::string> texts;
    for (const Resumption &resumption : survey.resumptions) {
        texts.push_back("resumed at " + resumption.at + ", " + numberText(resumption.gapSeconds) +
                        " s after its last run");
    }
    return texts;
}

std::optional<std::string> budgetText(const Survey &survey)
{
    if (!survey.limit) {
        return std::nullopt;
    }
    std::string verdict = limitVerdict(*survey.limit);
    // The verdict becomes part of a phrase, so its line ends go; empty() comes first because
    // back() on an empty string is undefined.
    while (!verdict.empty() && verdict.back() == '\n') {
        verdict.pop_back();
    }
    return (survey.limit->exceedingSamples > 0 ? "over budget: " : "within budget: ") + verdict;
}

std::optional<std::string> projectedDayText(const ProgramSurvey &program)
{
    const std::optional<Projection> projection = latencyProjection(program);
    if (!projection) {
        return std::nullopt;
    }
    // Tested before the lookup: a refused projection has no levels, so periodLevel would find none
    // and the reason would be lost.
    if (projection->refused) {
        return "no projection (" + *projection->refused + ")";
    }
    const ProjectionLevel *day = periodLevel(*projection, kProjectedDayS);
    // A projection that was not refused can still lack this level, as when its block is longer
    // than a day.
    if (day == nullptr) {
        return std::nullopt;
    }
    // Whole microseconds, as the table gives them: the maxima are whole, the band wider.
    const auto us = [](double seconds) { return formatNumber(seconds * kUsPerSecond, 0); };
    return us(day->latencyS) + " µs [" + us(day->ci95.low) + ", " + us(day->ci95.high) +
           "] (projected from " + std::to_string(projection->n) + " maxima of " +
           numberText(projection->blockS) + " s)";
}

} // namespace rtsurvey
