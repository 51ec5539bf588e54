// SPDX-License-Identifier: MIT
// The Hodges-Lehmann shift and its interval, by selection among the differences.
#include "hodgeslehmann.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace rtsurvey {

namespace {

constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 53U;

// Differences sampled in each round of the selection, and the fewest left in the
// window at which they are all gathered and the rank picked among them.
constexpr std::size_t kSampled = 4096;
constexpr std::uint64_t kGatheredAtLeast = 4096;
// How far either side of the target's place in the sample each pivot lies, in
// standard deviations of that place.
constexpr double kPivotSpread = 3.0;

void checkSample(const std::vector<double> &values, const char *which)
{
    if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
        throw std::invalid_argument(std::string("Hodges-Lehmann shift: the ") + which +
                                    " sample has a value that is not finite");
    }
    if (!std::is_sorted(values.begin(), values.end())) {
        throw std::invalid_argument(std::string("Hodges-Lehmann shift: the ") + which +
                                    " sample is not in ascending order");
    }
}

std::uint64_t pairCount(const std::vector<double> &baseline, const std::vector<double> &compared)
{
    checkSample(baseline, "baseline");
    checkSample(compared, "compared");
    const std::uint64_t m = baseline.size();
    const std::uint64_t n = compared.size();
    if (m != 0 && n > kLargestCount / m) {
        throw std::invalid_argument("Hodges-Lehmann shift: " + std::to_string(m) + " by " +
                                    std::to_string(n) + " values are more than 2^53 differences");
    }
    return m * n;
}

// Selection among d(i, j) = y[j] - x[i], x and y ascending. In row j the differences
// descend with i, so those within a window of values (lo, hi] are the columns
// [first[j], last[j]); and the first column at or below a value never decreases
// with j. A round samples the window, takes two pivots close either side of the
// rank's place in the sample, and narrows the window to between them, until few
// enough are left to gather (Floyd and Rivest's selection, on the sorted rows).
class DifferenceSelection {
public:
    DifferenceSelection(const std::vector<double> &x, const std::vector<double> &y)
        : x_(x), y_(y), first_(y.size(), 0), last_(y.size(), x.size()),
          atOrBelowHigh_(static_cast<std::uint64_t>(x.size()) * y.size()),
          gatherAt_(std::max<std::uint64_t>(kGatheredAtLeast, 2 * (x.size() + y.size())))
    {
    }

    double select(std::uint64_t rank)
    {
        std::vector<std::size_t> columns(y_.size());
        while (atOrBelowHigh_ - belowWindow_ > gatherAt_) {
            const auto [lowPivot, highPivot] = pivots(rank);
            const std::uint64_t atLow = columnsAtOrBelow(lowPivot, columns);
            if (atLow >= rank) {
                const double under = std::nextafter(lowPivot, -std::numeric_limits<double>::infinity());
                const std::uint64_t belowLow = columnsAtOrBelow(under, columns);
                if (belowLow < rank) {
                    return lowPivot; // the rank is among the differences equal to it
                }
                narrowHigh(columns, belowLow);
                continue;
            }
            narrowLow(columns, atLow);
            if (highPivot > lowPivot) {
                const std::uint64_t atHigh = columnsAtOrBelow(highPivot, columns);
                if (atHigh >= rank) {
                    narrowHigh(columns, atHigh);
                } else {
                    narrowLow(columns, atHigh);
                }
            }
        }
        return gathered(rank);
    }

private:
    double difference(std::size_t i, std::size_t j) const { return y_[j] - x_[i]; }

    // Into columns, each row's first column with a difference at or below t, for t
    // within [lo, hi]; returns the differences at or below t.
    std::uint64_t columnsAtOrBelow(double t, std::vector<std::size_t> &columns) const
    {
        std::uint64_t count = 0;
        std::size_t i = 0;
        for (std::size_t j = 0; j < y_.size(); ++j) {
            i = std::max(i, first_[j]);
            while (i < last_[j] && difference(i, j) > t) {
                ++i;
            }
            columns[j] = i;
            count += x_.size() - i;
        }
        return count;
    }

    void narrowLow(std::vector<std::size_t> &columns, std::uint64_t atOrBelow)
    {
        last_.swap(columns);
        belowWindow_ = atOrBelow;
        columns.resize(y_.size());
    }

    void narrowHigh(std::vector<std::size_t> &columns, std::uint64_t atOrBelow)
    {
        first_.swap(columns);
        atOrBelowHigh_ = atOrBelow;
        columns.resize(y_.size());
    }

    // Two differences from the window, about the rank's place in a sample of it.
    std::pair<double, double> pivots(std::uint64_t rank)
    {
        std::vector<std::uint64_t> widths(y_.size());
        std::uint64_t window = 0;
        for (std::size_t j = 0; j < y_.size(); ++j) {
            window += last_[j] - first_[j];
            widths[j] = window;
        }
        std::uniform_int_distribution<std::uint64_t> pick(0, window - 1);
        std::vector<double> sample(kSampled);
        for (double &d : sample) {
            const std::uint64_t at = pick(random_);
            const auto row = static_cast<std::size_t>(
                std::upper_bound(widths.begin(), widths.end(), at) - widths.begin());
            const std::uint64_t before = row == 0 ? 0 : widths[row - 1];
            d = difference(first_[row] + static_cast<std::size_t>(at - before), row);
        }
        std::sort(sample.begin(), sample.end());
        const double place = (static_cast<double>(rank - belowWindow_) - 0.5) /
                             static_cast<double>(window) * static_cast<double>(kSampled);
        const double spread =
            kPivotSpread * std::sqrt(place * (1.0 - place / static_cast<double>(kSampled))) + 1.0;
        const auto index = [](double at) {
            return static_cast<std::size_t>(
                std::clamp(at, 0.0, static_cast<double>(kSampled - 1)));
        };
        return {sample[index(place - spread)], sample[index(place + spread)]};
    }

    // The rank among the window's differences, gathered.
    double gathered(std::uint64_t rank) const
    {
        std::vector<double> window;
        window.reserve(static_cast<std::size_t>(atOrBelowHigh_ - belowWindow_));
        for (std::size_t j = 0; j < y_.size(); ++j) {
            for (std::size_t i = first_[j]; i < last_[j]; ++i) {
                window.push_back(difference(i, j));
            }
        }
        const auto nth = window.begin() + static_cast<std::ptrdiff_t>(rank - belowWindow_ - 1);
        std::nth_element(window.begin(), nth, window.end());
        return *nth;
    }

    const std::vector<double> &x_;
    const std::vector<double> &y_;
    std::vector<std::size_t> first_; // each row's first column within the window
    std::vector<std::size_t> last_;  // and its first column below the window
    std::uint64_t belowWindow_ = 0;  // the differences at or below lo
    std::uint64_t atOrBelowHigh_;    // the differences at or below hi
    std::uint64_t gatherAt_;
    std::mt19937_64 random_{0x5eed}; // a fixed seed: the same work for the same samples
};

} // namespace

std::optional<std::uint64_t> shiftIntervalRank(std::uint64_t m, std::uint64_t n)
{
    const double mn = static_cast<double>(m) * static_cast<double>(n);
    const double z = boost::math::quantile(boost::math::normal_distribution<double>(),
                                           1.0 - kIntervalTail);
    const double k =
        std::floor(mn / 2.0 - z * std::sqrt(mn * (static_cast<double>(m + n) + 1.0) / 12.0));
    if (!(k >= 1.0)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(k);
}

double differenceAtRank(const std::vector<double> &baseline, const std::vector<double> &compared,
                        std::uint64_t rank)
{
    const std::uint64_t pairs = pairCount(baseline, compared);
    if (rank < 1 || rank > pairs) {
        throw std::out_of_range("differenceAtRank: rank " + std::to_string(rank) + " of " +
                                std::to_string(pairs) + " differences");
    }
    return DifferenceSelection(baseline, compared).select(rank);
}

std::optional<ShiftEstimate> hodgesLehmannShift(const std::vector<double> &baseline,
                                                const std::vector<double> &compared)
{
    const std::uint64_t pairs = pairCount(baseline, compared);
    if (pairs == 0) {
        return std::nullopt;
    }
    const auto at = [&](std::uint64_t rank) {
        return DifferenceSelection(baseline, compared).select(rank);
    };
    ShiftEstimate estimate;
    const double middle = at((pairs + 1) / 2);
    if (pairs % 2 == 1) {
        estimate.shift = middle;
    } else {
        const double next = at(pairs / 2 + 1);
        const double mean = (middle + next) / 2.0;
        estimate.shift = std::isfinite(mean) ? mean : middle / 2.0 + next / 2.0;
    }
    if (const std::optional<std::uint64_t> k = shiftIntervalRank(baseline.size(), compared.size())) {
        estimate.ci95 = Interval{at(*k), at(pairs + 1 - *k)};
    }
    return estimate;
}

} // namespace rtsurvey
