// SPDX-License-Identifier: MIT
// The projection's JSON: written, read with every member checked, and compared member
// by member with a tolerance.
#include "projectionjson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// Finds a member by name; path is only the prefix that places it in the message, so a missing d
// under ks is reported as checks.ks.d. The reference returned points into object and lives no
// longer than it does.
const json &member(const json &object, const std::string &path, const char *name)
{
    // A value that is not an object is reported like a missing member, so at() below finds the
    // name whenever it is reached.
    if (!object.is_object() || !object.contains(name)) {
        throw std::invalid_argument("the projection has no " + path + name);
    }
    return object.at(name);
}

// Whole numbers pass too: a block_s written as 60 is read as 60.0. A null does not, and null is
// what the JSON library writes as text for a NaN or an infinity.
double number(const json &object, const std::string &path, const char *name)
{
    const json &value = member(object, path, name);
    if (!value.is_number()) {
        throw std::invalid_argument("the projection's " + path + name + " is not a number");
    }
    return value.get<double>();
}

// For counts and the like, which are compared exactly: a number written with a fraction is refused
// even when it is whole, as 30.0.
template <typename Integer>
Integer integer(const json &object, const std::string &path, const char *name)
{
    const json &value = member(object, path, name);
    if (!value.is_number_integer()) {
        throw std::invalid_argument("the projection's " + path + name + " is not an integer");
    }
    return value.get<Integer>();
}

// The member, or none where it is null.
const json *nullable(const json &object, const std::string &path, const char *name)
{
    // Null and absent differ: a null member gives a null pointer, a missing one throws in
    // member().
    const json &value = member(object, path, name);
    return value.is_null() ? nullptr : &value;
}

// Compares the members one by one, keeping the first difference.
class Differences {
public:
    explicit Differences(double tolerance) : tolerance_(tolerance) {}

    // floor: the magnitude below which the difference is taken as absolute.
    void number(const std::string &name, double stored, double recomputed, double floor)
    {
        // The larger magnitude sets the scale, so swapping the two values changes nothing. With a
        // tolerance of 1e-6, 0.0010000 and 0.0010005 agree at a floor of 1 (5e-7 against 1e-6) but
        // differ at a floor of 0 (5e-7 against about 1e-9).
        const double scale = std::max({std::fabs(stored), std::fabs(recomputed), floor});
        // Written as a negated <= so that a NaN on either side counts as a difference; two zeros
        // at a floor of 0 still agree, as 0 <= 0.
        if (!(std::fabs(stored - recomputed) <= tolerance_ * scale)) {
            std::ostringstream text;
            text.precision(6);
            text << name << ": " << stored << " stored, " << recomputed << " from the runs";
            differ(text.str());
        }
    }
    // For seconds and probabilities, whose size may be far below 1: a probability of 1e-9 is still
    // held to its own digits. A zero agrees with a nonzero value only at a tolerance of 1 or more.
    void relative(const std::string &name, double stored, double recomputed)
    {
        number(name, stored, recomputed, 0.0);
    }
    // For values that may lie near or at zero, such as the shape or z, where a purely relative
    // test would ask for digits that rounding does not keep: absolute up to a magnitude of 1,
    // relative above it.
    void unit(const std::string &name, double stored, double recomputed)
    {
        number(name, stored, recomputed, 1.0);
    }
    // True only where both sides hold a value, so the caller may dereference both after it. Where
    // both are empty they agree, and it returns false without noting a difference.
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
    // Later differences are dropped, so the order of the comparisons in projectionDifference
    // decides which one is reported.
    void differ(std::string what)
    {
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

// Writes every top-level member and every check's name, with null where there is no value, because
// projectionFromJson takes a missing name as an error.
nlohmann::json projectionToJson(const Projection &projection)
{
    json out = json::object();
    out["n"] = projection.n;
    out["block_s"] = projection.blockS;
    // gev and loglik stay null or are set together; the reader refuses one without the other.
    out["gev"] = nullptr;
    out["loglik"] = nullptr;
    if (projection.gev) {
        const GevParameters &g = projection.gev->parameters;
        // A braced list of pairs that each start with a string becomes a JSON object, whereas the
        // two plain numbers of ci95 below become an array.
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
        checks["ks"] = {{"d", c->d}, {"p", c->p}};
    }
    out["checks"] = std::move(checks);
    // Exactly one of levels and refused is null, which the reader checks.
    if (projection.refused) {
        out["levels"] = nullptr;
        out["refused"] = *projection.refused;
    } else {
        // Made an array from the start, so that no levels at all would be written as [] and not as
        // null, which stands for a refusal.
        json levels = json::array();
        for (const ProjectionLevel &l : projection.levels) {
            json level = json::object();
            // One of the two names is written, never both: it tells the reader the level's kind,
            // and the probability of a period's level is derived again on reading.
            if (l.periodS) {
                level["period_s"] = *l.periodS;
            } else {
                level["per_run_p"] = l.perRunP;
            }
            level["latency_s"] = l.latencyS;
            level["ci95"] = {l.ci95.low, l.ci95.high};
            levels.push_back(std::move(level));
        }
        out["levels"] = std::move(levels);
        out["refused"] = nullptr;
    }
    return out;
}

// Throws std::invalid_argument at the first member that is missing or of the wrong kind; members
// it does not know are ignored. block_s has to be read before the levels, whose probabilities may
// be derived from it.
Projection projectionFromJson(const nlohmann::json &record)
{
    Projection projection;
    projection.n = integer<std::size_t>(record, "", "n");
    projection.blockS = number(record, "", "block_s");
    // The negated test refuses a NaN as well as zero and negative durations.
    if (!(projection.blockS > 0)) {
        throw std::invalid_argument("the projection's block_s is not a positive duration");
    }
    const json *gev = nullable(record, "", "gev");
    const json *loglik = nullable(record, "", "loglik");
    if ((gev == nullptr) != (loglik == nullptr)) {
        throw std::invalid_argument("the projection has one of gev and loglik without the other");
    }
    if (gev != nullptr) {
        projection.gev = GevFit{{number(*gev, "gev.", "mu_s"), number(*gev, "gev.", "sigma_s"),
                                 number(*gev, "gev.", "xi")},
                                number(record, "", "loglik")};
    }
    const json &checks = member(record, "", "checks");
    if (const json *c = nullable(checks, "checks.", "ljung_box")) {
        projection.checks.ljungBox =
            LjungBox{integer<int>(*c, "checks.ljung_box.", "lags"),
                     number(*c, "checks.ljung_box.", "q"), number(*c, "checks.ljung_box.", "p")};
    }
    if (const json *c = nullable(checks, "checks.", "mann_kendall")) {
        projection.checks.mannKendall = MannKendall{
            integer<std::int64_t>(*c, "checks.mann_kendall.", "s"),
            number(*c, "checks.mann_kendall.", "z"), number(*c, "checks.mann_kendall.", "p")};
    }
    if (const json *c = nullable(checks, "checks.", "ks")) {
        projection.checks.ks =
            KolmogorovSmirnov{number(*c, "checks.ks.", "d"), number(*c, "checks.ks.", "p")};
    }
    // Any string counts as a refusal, even an empty one; only null means that the projection was
    // given.
    if (const json *refused = nullable(record, "", "refused")) {
        if (!refused->is_string()) {
            throw std::invalid_argument("the projection's refused is neither null nor a reason");
        }
        projection.refused = refused->get<std::string>();
    }
    const json *levels = nullable(record, "", "levels");
    // Fails where levels are null without a refusal or present with one, so past this point a null
    // levels means a refused projection.
    if ((levels == nullptr) != projection.refused.has_value()) {
        throw std::invalid_argument(projection.refused ? "the refused projection has levels"
                                                       : "the projection has no levels");
    }
    if (levels == nullptr) {
        return projection;
    }
    if (!levels->is_array()) {
        throw std::invalid_argument("the projection's levels is not an array");
    }
    for (std::size_t i = 0; i < levels->size(); ++i) {
        const json &l = levels->at(i);
        const std::string path = "levels[" + std::to_string(i) + "].";
        ProjectionLevel level;
        // An entry that is not an object leaves both flags false and is refused by the comparison
        // below, as is one with both names or neither.
        const bool perRun = l.is_object() && l.contains("per_run_p");
        const bool period = l.is_object() && l.contains("period_s");
        if (perRun == period) {
            throw std::invalid_argument("the projection's " + path +
                                        " has not one of per_run_p and period_s");
        }
        if (period) {
            level.periodS = number(l, path, "period_s");
            // The same quotient as addLevels uses: a block of 60 s and a period of 3600 s give
            // 1/60, about 0.0167.
            level.perRunP = projection.blockS / *level.periodS;
        } else {
            level.perRunP = number(l, path, "per_run_p");
        }
        // For a period this also demands one longer than the block: 30 s with a block of 60 s
        // gives 2 and is refused, in line with addLevels, which skips such periods.
        if (!(level.perRunP > 0 && level.perRunP < 1)) {
            throw std::invalid_argument("the projection's " + path +
                                        " is not of a probability between 0 and 1");
        }
        level.latencyS = number(l, path, "latency_s");
        const json &ci = member(l, path, "ci95");
        // The size is tested before the elements, so ci[0] and ci[1] are reached only in an array
        // of two.
        if (!ci.is_array() || ci.size() != 2 || !ci[0].is_number() || !ci[1].is_number()) {
            throw std::invalid_argument("the projection's " + path + "ci95 is not [low, high]");
        }
        level.ci95 = {ci[0].get<double>(), ci[1].get<double>()};
        projection.levels.push_back(level);
    }
    return projection;
}

// Returns none where the two agree, else the first difference found. Counts, s and the refusal
// must match exactly; the other values go by the tolerance. The order of the arguments matters for
// the message, which calls the first one stored.
std::optional<std::string> projectionDifference(const Projection &stored,
                                                const Projection &recomputed, double tolerance)
{
    Differences d(tolerance);
    if (stored.n != recomputed.n) {
        d.differ("n: " + std::to_string(stored.n) + " stored, " + std::to_string(recomputed.n) +
                 " from the runs");
    }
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
        if (a.ljungBox->lags != b.ljungBox->lags) {
            d.differ("checks.ljung_box.lags: " + std::to_string(a.ljungBox->lags) + " stored, " +
                     std::to_string(b.ljungBox->lags) + " from the runs");
        }
        d.unit("checks.ljung_box.q", a.ljungBox->q, b.ljungBox->q);
        d.unit("checks.ljung_box.p", a.ljungBox->p, b.ljungBox->p);
    }
    if (d.presence("checks.mann_kendall", a.mannKendall, b.mannKendall)) {
        if (a.mannKendall->s != b.mannKendall->s) {
            d.differ("checks.mann_kendall.s: " + std::to_string(a.mannKendall->s) + " stored, " +
                     std::to_string(b.mannKendall->s) + " from the runs");
        }
        d.unit("checks.mann_kendall.z", a.mannKendall->z, b.mannKendall->z);
        d.unit("checks.mann_kendall.p", a.mannKendall->p, b.mannKendall->p);
    }
    if (d.presence("checks.ks", a.ks, b.ks)) {
        d.unit("checks.ks.d", a.ks->d, b.ks->d);
        d.unit("checks.ks.p", a.ks->p, b.ks->p);
    }
    // Compared as text, outside the tolerance: rewording a reason in projection.cpp makes stored
    // refusals that carry it differ.
    if (stored.refused != recomputed.refused) {
        d.differ("refused: " + stored.refused.value_or("null") + " stored, " +
                 recomputed.refused.value_or("null") + " from the runs");
    }
    if (stored.levels.size() != recomputed.levels.size()) {
        d.differ("levels: " + std::to_string(stored.levels.size()) + " stored, " +
                 std::to_string(recomputed.levels.size()) + " from the runs");
        // The loop below indexes both lists by the stored size, so it must not run on lists of
        // unequal length.
        return d.first();
    }
    // Levels are paired by position, so the order in which addLevels appends them is part of what
    // is compared.
    for (std::size_t i = 0; i < stored.levels.size(); ++i) {
        const ProjectionLevel &x = stored.levels[i];
        const ProjectionLevel &y = recomputed.levels[i];
        const std::string path = "levels[" + std::to_string(i) + "].";
        if (x.periodS.has_value() != y.periodS.has_value()) {
            d.differ(path + (x.periodS ? "period_s" : "per_run_p") + " stored, " +
                     (y.periodS ? "period_s" : "per_run_p") + " from the runs");
        } else if (x.periodS) {
            // The period's probability needs no comparison of its own: it follows from the block
            // and the period, both compared.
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
