// SPDX-License-Identifier: MIT
// The report: one self-contained HTML page of one or more surveys (the machine, its
// warnings, each program's figures and pictures, and a comparison against the first),
// that opens anywhere, fetches nothing and needs no script.
#ifndef RTC_SURVEY_HTMLREPORT_H
#define RTC_SURVEY_HTMLREPORT_H

#include "compare.h"

#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// Text as HTML text or attribute value: & < > " ' as references, control characters
// and bytes that are not UTF-8 replaced. Every text a file gives passes through it.
std::string htmlEscaped(std::string_view text);

// A picture drawn for the page: an SVG document as gnuplot writes it, or empty where
// none was drawn (no gnuplot, or nothing to draw).
struct ReportPicture {
    std::string svg;
    std::string title;       // what it shows, in words
    std::string description; // what is drawn in it
};

// The pictures of the page: one a survey, in the surveys' order, and the surveys
// overlaid where there are several.
struct ReportPictures {
    std::vector<ReportPicture> bySurvey;
    ReportPicture overlaid;
};

// The SVG made fit to stand inside the page: its XML prologue dropped and its title and
// description set (escaped); empty for an empty picture.
std::string inlineSvg(const ReportPicture &picture);

// The page. surveys: the first is the baseline of the comparison.
std::string htmlReport(const std::vector<NamedSurvey> &surveys, const ReportPictures &pictures);

// The colour pairs of the page's style sheet (text, background), as #rrggbb, that its
// text is drawn in: each must pass WCAG AA.
struct ColourPair {
    std::string_view name;
    std::string_view foreground;
    std::string_view background;
};
const std::vector<ColourPair> &reportColours();

} // namespace rtsurvey

#endif
