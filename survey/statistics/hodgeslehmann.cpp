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
#include <utility>

namespace rtsurvey {

namespace {

constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 53U;

// Differences sampled in each round of the selection, and the most left in the
// window at which they are all gathered and the rank picked among them.
constexpr std::size_t kSampled = 16384;
constexpr std::uint64_t kGatheredAtMost = 32768;
// How far either side of the target's place in the sample each pivot lies, in
// standard deviations of that place.
constexpr double kPivotSpread = 2.5;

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

// A column of the differences: a sample's index (the samples are held to 2^32 - 1
// values, so that the selection's columns take half the memory and its passes over
// them half the time).
using Column = std::uint32_t;

std::uint64_t pairCount(const std::vector<double> &baseline, const std::vector<double> &compared)
{
    checkSample(baseline, "baseline");
    checkSample(compared, "compared");
    const std::uint64_t m = baseline.size();
    const std::uint64_t n = compared.size();
    constexpr std::uint64_t kMostValues = std::numeric_limits<Column>::max();
    if (m > kMostValues || n > kMostValues) {
        throw std::invalid_argument("Hodges-Lehmann shift: " + std::to_string(std::max(m, n)) +
                                    " values on a side are more than 2^32 - 1");
    }
    if (m != 0 && n > kLargestCount / m) {
        throw std::invalid_argument("Hodges-Lehmann shift: " + std::to_string(m) + " by " +
                                    std::to_string(n) + " values are more than 2^53 differences");
    }
    return m * n;
}

// Selection among d(i, j) = y[j] - x[i], x and y ascending. In row j the differences
// descend with i, so those within a window of values (lo, hi] are the columns
// [first[j], last[j]); and the first column at or below a value never decreases
// with j. A round samples the window, takes two pivots close either side of
// the ranks' place in the sample, counts the differences at or below each in one
// pass over the rows and narrows the window to between them, until few enough are
// left to gather (Floyd and Rivest's selection, on the sorted rows).
class DifferenceSelection {
public:
    DifferenceSelection(const std::vector<double> &x, const std::vector<double> &y)
        : x_(x), y_(y), first_(y.size(), 0), last_(y.size(), static_cast<Column>(x.size())),
          atOrBelowHigh_(static_cast<std::uint64_t>(x.size()) * y.size())
    {
    }

    // Narrows the window while it keeps every rank from lowest to highest and halves
    // in a round: the work that selections of those ranks from it share.
    void narrowAround(std::uint64_t lowest, std::uint64_t highest)
    {
        while (window() > kGatheredAtMost) {
            const std::uint64_t before = window();
            const auto [lowPivot, highPivot] = pivots(lowest, highest, kPivotSpread);
            const auto [atLow, atHigh] = countAtOrBelow(lowPivot, highPivot);
            if (atLow < lowest) {
                narrowLow(lowColumns_, atLow);
            }
            if (atHigh >= highest) {
                narrowHigh(highColumns_, atHigh);
            }
            if (window() > before / 2) {
                return;
            }
        }
    }

    // The difference of the rank, which the window must hold.
    double select(std::uint64_t rank)
    {
        bool stalled = false;
        while (window() > kGatheredAtMost) {
            const std::uint64_t before = window();
            // After a round that did not narrow, one pivot at the rank's place, which
            // narrows the window or is the rank's difference.
            const auto [lowPivot, highPivot] = pivots(rank, rank, stalled ? 0.0 : kPivotSpread);
            // Counted below the low pivot, not at it, so that a rank among the
            // differences equal to a pivot is found in this pass.
            const double under = std::nextafter(lowPivot, -std::numeric_limits<double>::infinity());
            const auto [belowLow, atHigh] = countAtOrBelow(under, highPivot);
            if (belowLow >= rank) {
                narrowHigh(lowColumns_, belowLow);
            } else if (atHigh >= rank) {
                if (lowPivot == highPivot) {
                    return lowPivot;
                }
                narrowLow(lowColumns_, belowLow);
                narrowHigh(highColumns_, atHigh);
            } else {
                narrowLow(highColumns_, atHigh);
            }
            stalled = window() == before;
        }
        return gathered(rank);
    }

private:
    double difference(std::size_t i, std::size_t j) const { return y_[j] - x_[i]; }

    std::uint64_t window() const { return atOrBelowHigh_ - belowWindow_; }

    // The differences at or below low and at or below high (low <= high, both within
    // [lo, hi]), each row's first column at or below either kept for narrowing.
    std::pair<std::uint64_t, std::uint64_t> countAtOrBelow(double low, double high)
    {
        lowColumns_.resize(y_.size());
        highColumns_.resize(y_.size());
        const std::uint64_t m = x_.size();
        std::uint64_t atLow = 0;
        std::uint64_t atHigh = 0;
        Column i = 0; // at or below low from here on
        Column h = 0; // at or below high from here on (h <= i)
        for (std::size_t j = 0; j < y_.size(); ++j) {
            const double yj = y_[j];
            i = std::max(i, first_[j]);
            while (i < last_[j] && yj - x_[i] > low) {
                ++i;
            }
            h = std::max(h, first_[j]);
            while (h < i && yj - x_[h] > high) {
                ++h;
            }
            lowColumns_[j] = i;
            highColumns_[j] = h;
            atLow += m - i;
            atHigh += m - h;
        }
        return {atLow, atHigh};
    }

    void narrowLow(std::vector<Column> &columns, std::uint64_t atOrBelow)
    {
        last_.swap(columns);
        belowWindow_ = atOrBelow;
    }

    void narrowHigh(std::vector<Column> &columns, std::uint64_t atOrBelow)
    {
        first_.swap(columns);
        atOrBelowHigh_ = atOrBelow;
    }

    // Two differences from the window about the places of the ranks lowest to
    // highest in a stratified sample of it (one difference drawn at random from each
    // kSampled-th of the window, in its order row by row: without the draw, an even
    // stride takes larger columns in later rows, and so too narrow a sample), spread
    // standard deviations of those places below and above them.
    std::pair<double, double> pivots(std::uint64_t lowest, std::uint64_t highest, double spread)
    {
        const std::uint64_t total = window();
        const double stride = static_cast<double>(total) / static_cast<double>(kSampled);
        std::uniform_real_distribution<double> within(0.0, stride);
        sample_.resize(kSampled);
        std::size_t taken = 0;
        double next = within(random_);
        std::uint64_t before = 0;
        for (std::size_t j = 0; j < y_.size() && taken < kSampled; ++j) {
            const std::uint64_t width = last_[j] - first_[j];
            while (taken < kSampled && next < static_cast<double>(before + width)) {
                const auto at = std::min(static_cast<std::uint64_t>(next) - before, width - 1);
                sample_[taken++] = difference(first_[j] + static_cast<std::size_t>(at), j);
                next = (static_cast<double>(taken) * stride) + within(random_);
            }
            before += width;
        }
        sample_.resize(taken);
        const auto placeOf = [&](std::uint64_t rank) {
            return (static_cast<double>(rank - belowWindow_) - 0.5) / static_cast<double>(total) *
                   static_cast<double>(taken);
        };
        const auto spreadAt = [&](double place) {
            return spread > 0.0
                       ? spread * std::sqrt(place * (1.0 - place / static_cast<double>(taken))) +
                             1.0
                       : 0.0;
        };
        const auto index = [&](double place) {
            return static_cast<std::size_t>(std::clamp(place, 0.0, static_cast<double>(taken - 1)));
        };
        const double low = placeOf(lowest);
        const double high = placeOf(highest);
        const auto lowAt =
            sample_.begin() + static_cast<std::ptrdiff_t>(index(low - spreadAt(low)));
        const auto highAt =
            sample_.begin() + static_cast<std::ptrdiff_t>(index(high + spreadAt(high)));
        // The high one from beyond the low one, which stays in its place.
        std::nth_element(sample_.begin(), lowAt, sample_.end());
        if (highAt > lowAt) {
            std::nth_element(lowAt + 1, highAt, sample_.end());
        }
        return {*lowAt, *highAt};
    }

    // The rank among the window's differences, gathered.
    double gathered(std::uint64_t rank)
    {
        sample_.clear();
        for (std::size_t j = 0; j < y_.size(); ++j) {
            for (Column i = first_[j]; i < last_[j]; ++i) {
                sample_.push_back(difference(i, j));
            }
        }
        const auto nth = sample_.begin() + static_cast<std::ptrdiff_t>(rank - belowWindow_ - 1);
        std::nth_element(sample_.begin(), nth, sample_.end());
        return *nth;
    }

    const std::vector<double> &x_;
    const std::vector<double> &y_;
    std::vector<Column> first_;     // each row's first column within the window
    std::vector<Column> last_;      // and its first column below the window
    std::uint64_t belowWindow_ = 0; // the differences at or below lo
    std::uint64_t atOrBelowHigh_;   // the differences at or below hi
    // Scratch: the columns of a count's two values, the sampled differences.
    std::vector<Column> lowColumns_, highColumns_;
    std::vector<double> sample_;
    // A fixed seed, on purpose: the draws only steer the work (the result is exact
    // whatever they are), and the same samples then take the same work.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    std::mt19937_64 random_{0x5eed};
};

// The least difference above v, and how many are at or below it: one pass over the
// rows (each row's differences above v end just before its first at or below v).
std::pair<std::uint64_t, std::optional<double>>
countAndNextAbove(const std::vector<double> &x, const std::vector<double> &y, double v)
{
    std::uint64_t atOrBelow = 0;
    std::optional<double> next;
    std::size_t i = 0;
    for (const double yj : y) {
        while (i < x.size() && yj - x[i] > v) {
            ++i;
        }
        atOrBelow += x.size() - i;
        if (i > 0 && (!next || yj - x[i - 1] < *next)) {
            next = yj - x[i - 1];
        }
    }
    return {atOrBelow, next};
}

} // namespace

std::optional<std::uint64_t> shiftIntervalRank(std::uint64_t m, std::uint64_t n)
{
    const double mn = static_cast<double>(m) * static_cast<double>(n);
    const double z =
        boost::math::quantile(boost::math::normal_distribution<double>(), 1.0 - kIntervalTail);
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
    const std::uint64_t middle = (pairs + 1) / 2;
    const std::optional<std::uint64_t> k = shiftIntervalRank(baseline.size(), compared.size());
    // The ranks wanted lie close together in the middle: the first rounds serve all.
    DifferenceSelection shared(baseline, compared);
    shared.narrowAround(k ? *k : middle, k ? pairs + 1 - *k : middle);
    const auto at = [&shared](std::uint64_t rank) {
        return DifferenceSelection(shared).select(rank);
    };

    ShiftEstimate estimate;
    const double median = at(middle);
    if (pairs % 2 == 1) {
        estimate.shift = median;
    } else {
        // The next rank's difference is the same one, or the least above it.
        const auto [atOrBelow, above] = countAndNextAbove(baseline, compared, median);
        const double next = atOrBelow > middle || !above ? median : *above;
        const double mean = (median + next) / 2.0;
        estimate.shift = std::isfinite(mean) ? mean : median / 2.0 + next / 2.0;
    }
    if (k) {
        estimate.ci95 = Interval{at(*k), at(pairs + 1 - *k)};
    }
    return estimate;
}

} // namespace rtsurvey
