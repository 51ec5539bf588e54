// SPDX-License-Identifier: MIT
// The projection's record in a survey file: written, read through the checked reader,
// and compared member by member with a tolerance with the one the runs give.
#include "projectionjson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// Bounds a file's counts are read within: a lag count is a handful, and no survey has
// more maxima than a size_t holds.
constexpr std::int64_t kMostLags = 1000;
// The lower bound of 0 used with this limit keeps a negative count in a file from wrapping when it
// is cast to size_t.
constexpr std::int64_t kMostMaxima = std::numeric_limits<std::int64_t>::max();
// Beyond this many maxima n(n - 1)/2 would not fit in an int64_t.
constexpr std::size_t kMostPairedMaxima = 3037000499;

// Reads one level, which states its probability in one of two ways: directly as per_run_p, or as
// period_s, from which it is derived as block / period. With a block of 60 s, a period of 6000 s
// gives 60 / 6000 = 0.01. blockS must already be checked as positive. periodS stays set only for a
// level given by its period, which is how projectionToJson knows which member to write back.
ProjectionLevel readLevel(const CheckedJson &value, double blockS)
{
    const CheckedJson &level = value.object();
    ProjectionLevel read;
    const std::optional<CheckedJson> perRun = level.find("per_run_p");
    const std::optional<CheckedJson> period = level.find("period_s");
    // Equal answers mean both members or neither; perRun then tells which of the two to report.
    if (perRun.has_value() == period.has_value()) {
        level.fail(perRun ? "both per_run_p and period_s" : "neither per_run_p nor period_s");
    }
    const CheckedJson &probability = period ? *period : *perRun;
    if (period) {
        read.periodS = period->number();
        // A period of 0 needs no check of its own: the division gives infinity, which the range
        // check below refuses, as it does the 1 from a period equal to the block.
        read.perRunP = blockS / *read.periodS;
    } else {
        read.perRunP = perRun->number();
    }
    // Written as a negation so that a NaN, for which each comparison is false, is refused too. The
    // error is placed at the member the file really holds.
    if (!(read.perRunP > 0 && read.perRunP < 1)) {
        probability.expected(period ? "a period longer than a block"
                                    : "a probability between 0 and 1");
    }
    read.latencyS = level["latency_s"].number();
    const CheckedJson ci = level["ci95"];
    if (ci.arraySize() != 2) {
        ci.expected("[low, high]");
    }
    read.ci95 = {ci[std::size_t{0}].number(), ci[std::size_t{1}].number()};
    return read;
}

// Compares the members one by one, keeping the first difference.
class Differences {
public:
    explicit Differences(double tolerance) : tolerance_(tolerance) {}

    // floor: the magnitude below which the difference is taken as absolute.
    void number(const std::string &name, double stored, double recomputed, double floor)
    {
        // The larger magnitude makes the test symmetric in its two values. With a tolerance of
        // 1e-6, 0.00071 against 0.00069 differs by 2e-5 where about 7.1e-10 is allowed, so it is
        // reported.
        const double scale = std::max({std::fabs(stored), std::fabs(recomputed), floor});
        // The negation makes a NaN on either side a difference, while <= lets two zeros agree when
        // the scale itself is 0.
        if (!(std::fabs(stored - recomputed) <= tolerance_ * scale)) {
            std::ostringstream text;
            text.precision(6);
            text << name << ": " << stored << " stored, " << recomputed << " from the runs";
            differ(text.str());
        }
    }
    // With no floor the allowance shrinks with the values, as durations of microseconds held in
    // seconds need: an absolute allowance of 1e-6 would hide a whole microsecond.
    void relative(const std::string &name, double stored, double recomputed)
    {
        number(name, stored, recomputed, 0.0);
    }
    // For values that may lie near 0, where a purely relative test would report rounding noise:
    // 1e-9 against 2e-9 agrees here, but not in relative(). Above a magnitude of 1 the floor has
    // no effect and the test is relative again.
    void unit(const std::string &name, double stored, double recomputed)
    {
        number(name, stored, recomputed, 1.0);
    }
    // Counts must match exactly; the tolerance plays no part.
    template <typename Integer>
    void integer(const std::string &name, Integer stored, Integer recomputed)
    {
        if (stored != recomputed) {
            differ(name + ": " + std::to_string(stored) + " stored, " + std::to_string(recomputed) +
                   " from the runs");
        }
    }
    // True only when both sides hold a value, so a caller may dereference both inside its if. Both
    // empty is agreement: false is returned and no difference is recorded.
    template <typename T>
    bool presence(const std::string &name, const std::optional<T> &stored,
                  const std::optional<T> &recomputed)
    {
        if (stored.has_value() != recomputed.has_value()) {
            differ(name + ": " + (stored ? "stored" : "none stored") + ", " +
                   (recomputed ? "one" : "none") + " from the runs");
        }
        return stored && recomputed;
    }
    void differ(std::string what)
    {
        // Later differences are dropped, so the order of the comparisons decides which one is
        // reported.
        if (!first_) {
            first_ = std::move(what);
        }
    }
    [[nodiscard]] const std::optional<std::string> &first() const { return first_; }

private:
    double tolerance_;
    std::optional<std::string> first_;
};

} // namespace

// Members without a value are written as null rather than left out, since projectionFromJson asks
// for them by name and refuses a record that lacks one.
nlohmann::json projectionToJson(const Projection &projection)
{
    json out = json::object();
    out["n"] = projection.n;
    out["block_s"] = projection.blockS;
    out["gev"] = nullptr;
    out["loglik"] = nullptr;
    if (projection.gev) {
        const GevParameters &g = projection.gev->parameters;
        out["gev"] = {{"mu_s", g.mu}, {"sigma_s", g.sigma}, {"xi", g.xi}};
        out["loglik"] = projection.gev->logLikelihood;
    }
    json checks = {{"ljung_box", nullptr}, {"mann_kendall", nullptr}, {"ks", nullptr}};
    if (const auto &c = projection.checks.ljungBox) {
        checks["ljung_box"] = {{"lags", c->lags}, {"q", c->q}, {"p", c->p}};
    }
    if (const auto &c = projection.checks.mannKendall) {
        checks["mann_kendall"] = {{"s", c->s}, {"z", c->z}, {"p", c->p}};
    }
    if (const auto &c = projection.checks.ks) {
        checks["ks"] = {{"d", c->d}, {"p", c->p}, {"resolution_s", c->resolution}};
    }
    out["checks"] = std::move(checks);
    // Exactly one of levels and refused is null; the reader checks the same rule. Any levels held
    // by a refused projection are not written.
    if (projection.refused) {
        out["levels"] = nullptr;
        out["refused"] = *projection.refused;
    } else {
        json levels = json::array();
        for (const ProjectionLevel &l : projection.levels) {
            json level = json::object();
            // Only one of the two members is written, as readLevel refuses a level with both. For
            // a level with a period the probability is left out, being derivable from block_s.
            if (l.periodS) {
                level["period_s"] = *l.periodS;
            } else {
                level["per_run_p"] = l.perRunP;
            }
            level["latency_s"] = l.latencyS;
            // Two plain numbers in braces become a JSON array; the braces above, holding pairs
            // that start with a string, become objects.
            level["ci95"] = {l.ci95.low, l.ci95.high};
            levels.push_back(std::move(level));
        }
        out["levels"] = std::move(levels);
        out["refused"] = nullptr;
    }
    return out;
}

// The order of reading matters: n bounds the Mann-Kendall statistic, and block_s turns the levels'
// periods into probabilities, so both are read and checked first.
Projection projectionFromJson(const CheckedJson &record)
{
    record.object();
    Projection projection;
    projection.n = static_cast<std::size_t>(record["n"].integer(0, kMostMaxima));
    const CheckedJson block = record["block_s"];
    projection.blockS = block.number();
    // Without this a negative block and a negative period would pass as a valid probability: -60 /
    // -6000 is 0.01.
    if (!(projection.blockS > 0)) {
        block.expected("a positive duration");
    }
    const CheckedJson gev = record["gev"];
    const std::optional<double> loglik = record["loglik"].numberOrNull();
    // Both null or both present; this is what makes dereferencing loglik below valid.
    if (gev.isNull() != !loglik) {
        record.fail("one of gev and loglik without the other");
    }
    if (!gev.isNull()) {
        gev.object();
        projection.gev =
            GevFit{{gev["mu_s"].number(), gev["sigma_s"].number(), gev["xi"].number()}, *loglik};
    }
    const CheckedJson checks = record["checks"].object();
    if (const CheckedJson c = checks["ljung_box"]; !c.isNull()) {
        c.object();
        projection.checks.ljungBox = LjungBox{static_cast<int>(c["lags"].integer(1, kMostLags)),
                                              c["q"].number(), c["p"].number()};
    }
    if (const CheckedJson c = checks["mann_kendall"]; !c.isNull()) {
        c.object();
        // |S| is at most the number of pairs of maxima.
        const std::int64_t pairs = projection.n > kMostPairedMaxima
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(projection.n) *
                                             (static_cast<std::int64_t>(projection.n) - 1) / 2;
        // With n = 10 there are 45 pairs, so s must lie from -45 to 45; with n of 0 or 1 there are
        // none and only 0 is accepted.
        projection.checks.mannKendall =
            MannKendall{c["s"].integer(-pairs, pairs), c["z"].number(), c["p"].number()};
    }
    if (const CheckedJson c = checks["ks"]; !c.isNull()) {
        c.object();
        const CheckedJson resolution = c["resolution_s"];
        projection.checks.ks =
            KolmogorovSmirnov{c["d"].number(), c["p"].number(), resolution.number()};
        if (!(projection.checks.ks->resolution >= 0)) {
            resolution.expected("a unit of 0 or more seconds");
        }
    }
    projection.refused = record["refused"].stringOrNull();
    const CheckedJson levels = record["levels"];
    // Null levels and a reason for refusal must come together, so a file can neither drop its
    // levels silently nor give both.
    if (levels.isNull() != projection.refused.has_value()) {
        levels.expected(projection.refused ? "null where the projection is refused"
                                           : "the levels of a projection not refused");
    }
    if (!levels.isNull()) {
        levels.forEachElement(std::nullopt, [&projection](const CheckedJson &level) {
            projection.levels.push_back(readLevel(level, projection.blockS));
        });
    }
    return projection;
}

// Compares in a fixed order, from the counts and the fit to the checks and the levels, and returns
// the first difference met. Swapping the arguments would leave the verdict as it is but mislabel
// the values in the message.
std::optional<std::string> projectionDifference(const Projection &stored,
                                                const Projection &recomputed, double tolerance)
{
    Differences d(tolerance);
    d.integer("n", stored.n, recomputed.n);
    d.relative("block_s", stored.blockS, recomputed.blockS);
    if (d.presence("gev", stored.gev, recomputed.gev)) {
        const GevParameters &a = stored.gev->parameters;
        const GevParameters &b = recomputed.gev->parameters;
        d.relative("gev.mu_s", a.mu, b.mu);
        d.relative("gev.sigma_s", a.sigma, b.sigma);
        d.unit("gev.xi", a.xi, b.xi);
        d.unit("loglik", stored.gev->logLikelihood, recomputed.gev->logLikelihood);
    }
    const ProjectionChecks &a = stored.checks;
    const ProjectionChecks &b = recomputed.checks;
    if (d.presence("checks.ljung_box", a.ljungBox, b.ljungBox)) {
        d.integer("checks.ljung_box.lags", a.ljungBox->lags, b.ljungBox->lags);
        d.unit("checks.ljung_box.q", a.ljungBox->q, b.ljungBox->q);
        d.unit("checks.ljung_box.p", a.ljungBox->p, b.ljungBox->p);
    }
    if (d.presence("checks.mann_kendall", a.mannKendall, b.mannKendall)) {
        d.integer("checks.mann_kendall.s", a.mannKendall->s, b.mannKendall->s);
        d.unit("checks.mann_kendall.z", a.mannKendall->z, b.mannKendall->z);
        d.unit("checks.mann_kendall.p", a.mannKendall->p, b.mannKendall->p);
    }
    if (d.presence("checks.ks", a.ks, b.ks)) {
        d.unit("checks.ks.d", a.ks->d, b.ks->d);
        d.unit("checks.ks.p", a.ks->p, b.ks->p);
        d.relative("checks.ks.resolution_s", a.ks->resolution, b.ks->resolution);
    }
    // The reason is compared as exact text, so a reworded one counts as a difference.
    if (stored.refused != recomputed.refused) {
        d.differ("refused: " + stored.refused.value_or("null") + " stored, " +
                 recomputed.refused.value_or("null") + " from the runs");
    }
    d.integer("levels", stored.levels.size(), recomputed.levels.size());
    // The loop below indexes both lists by the stored one's size, so unequal lists must not reach
    // it. A difference is certainly recorded by now, though perhaps an earlier one than the count.
    if (stored.levels.size() != recomputed.levels.size()) {
        return d.first();
    }
    for (std::size_t i = 0; i < stored.levels.size(); ++i) {
        const ProjectionLevel &x = stored.levels[i];
        const ProjectionLevel &y = recomputed.levels[i];
        const std::string path = "levels[" + std::to_string(i) + "].";
        // A level given by its period and one given by its probability differ even where the two
        // amount to the same probability.
        if (x.periodS.has_value() != y.periodS.has_value()) {
            d.differ(path + (x.periodS ? "period_s" : "per_run_p") + " stored, " +
                     (y.periodS ? "period_s" : "per_run_p") + " from the runs");
        } else if (x.periodS) {
            // The derived probability is not compared: it follows from the period and block_s,
            // which are both compared.
            d.relative(path + "period_s", *x.periodS, *y.periodS);
        } else {
            d.relative(path + "per_run_p", x.perRunP, y.perRunP);
        }
        d.relative(path + "latency_s", x.latencyS, y.latencyS);
        d.relative(path + "ci95[0]", x.ci95.low, y.ci95.low);
        d.relative(path + "ci95[1]", x.ci95.high, y.ci95.high);
    }
    return d.first();
}

} // namespace rtsurvey
