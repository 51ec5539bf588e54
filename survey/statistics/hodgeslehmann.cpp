// SPDX-License-Identifier: MIT
// The Hodges-Lehmann shift and its interval, by selection among the differences.
#include "hodgeslehmann.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace rtsurvey {

namespace {

constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 53U;

// Differences drawn at random from the whole grid in the first round, and from a
// window in each later one; the most left in a window at which they are all
// gathered and its ranks picked among them.
constexpr std::size_t kFirstSampled = 32768;
constexpr std::size_t kSampled = 16384;
constexpr std::uint64_t kGatheredAtMost = 32768;
// How far either side of a rank's place in the sample its pivots lie, in standard
// deviations of that place.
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

// An index into a sample or into its distinct values (the samples are held to
// 2^32 - 1 values, so that the selection's columns take half the memory and its
// passes over them half the time).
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

// A sorted sample with its copies merged: each run of values with the same bits
// (so that -0 and +0 stay apart, as their differences may differ in sign), then
// +infinity, above every value, which ends each walk along a row; and where each
// run starts in the sample, the sample's size last.
struct Runs {
    std::vector<double> values;
    std::vector<Column> starts;
    std::size_t size() const { return starts.size() - 1; }
};

// The +infinities after the values: as many as a walk compares at once.
constexpr std::size_t kAboveAll = 3;

Runs runsOf(const std::vector<double> &sorted)
{
    const auto bitsOf = [&sorted](std::size_t i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &sorted[i], sizeof bits);
        return bits;
    };
    // Counted first, and then written without a branch on each value's novelty,
    // which ties make unforeseeable.
    std::size_t count = sorted.empty() ? 0 : 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        count += bitsOf(i) != bitsOf(i - 1) ? 1U : 0U;
    }
    Runs runs;
    runs.values.reserve(count + kAboveAll);
    runs.values.resize(count + 1);
    runs.starts.resize(count + 1);
    // Each value is written at the next run's place, which only a new one takes.
    std::size_t run = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        runs.values[run] = sorted[i];
        runs.starts[run] = static_cast<Column>(i);
        run += i == 0 || bitsOf(i) != bitsOf(i - 1) ? 1U : 0U;
    }
    runs.values.resize(count);
    runs.values.resize(count + kAboveAll, std::numeric_limits<double>::infinity());
    runs.starts.back() = static_cast<Column>(sorted.size());
    return runs;
}

// Puts the elements at the positions (ascending, each at least offset, each below
// offset + (end - begin)) of [begin, end) where a sort would put them.
void selectPositions(std::vector<double>::iterator begin, std::vector<double>::iterator end,
                     const std::size_t *positions, const std::size_t *positionsEnd,
                     std::size_t offset)
{
    while (positions != positionsEnd) {
        const std::size_t *middle = positions + (positionsEnd - positions) / 2;
        const auto at = begin + static_cast<std::ptrdiff_t>(*middle - offset);
        if (at == begin) {
            std::iter_swap(begin, std::min_element(begin, end));
        } else {
            std::nth_element(begin, at, end);
        }
        selectPositions(begin, at, positions, middle, offset);
        begin = at + 1;
        offset = *middle + 1;
        positions = middle + 1;
    }
}

// The values that would lie at the positions (ascending, distinct) were the values
// sorted; the values are left in some order. In a selection among values in random
// order each comparison is a branch mispredicted half the time, so each set of
// positions that lie close is selected among the values between two fences, taken
// from a sorted subsample at the positions' places, which one pass without a
// branch on each value gathers; where the fences miss, among all.
std::vector<double> valuesAtPositions(std::vector<double> &values,
                                      const std::vector<std::size_t> &positions,
                                      std::vector<double> &between)
{
    constexpr std::size_t kFenceSampled = 1024;
    constexpr double kFenceSpread = 4.0; // standard deviations of a place in the subsample
    std::vector<double> at(positions.size());
    const auto selectAll = [&](std::size_t from, std::size_t to) {
        selectPositions(values.begin(), values.end(), positions.data() + from,
                        positions.data() + to, 0);
        for (std::size_t p = from; p < to; ++p) {
            at[p] = values[positions[p]];
        }
    };
    if (values.size() < 16 * kFenceSampled) {
        selectAll(0, positions.size());
        return at;
    }
    std::vector<double> fences(kFenceSampled);
    const std::size_t stride = values.size() / kFenceSampled;
    for (std::size_t f = 0; f < kFenceSampled; ++f) {
        fences[f] = values[f * stride];
    }
    std::sort(fences.begin(), fences.end());
    const auto fenceAt = [&](std::size_t position, double side) {
        const double place = static_cast<double>(position) / static_cast<double>(values.size()) *
                             static_cast<double>(kFenceSampled);
        const double off =
            kFenceSpread * std::sqrt(place * (1.0 - place / static_cast<double>(kFenceSampled))) +
            1.0;
        return std::clamp(place + side * off, -1.0, static_cast<double>(kFenceSampled));
    };
    const auto fence = [&](double place) {
        if (place < 0.0) {
            return -std::numeric_limits<double>::infinity();
        }
        if (place >= static_cast<double>(kFenceSampled - 1)) {
            return std::numeric_limits<double>::infinity();
        }
        return fences[static_cast<std::size_t>(place)];
    };
    for (std::size_t from = 0; from < positions.size();) {
        std::size_t to = from + 1;
        double high = fenceAt(positions[from], 1.0);
        while (to < positions.size() && fenceAt(positions[to], -1.0) <= high) {
            high = fenceAt(positions[to], 1.0);
            ++to;
        }
        const double lowFence = fence(fenceAt(positions[from], -1.0));
        const double highFence = fence(std::ceil(high));
        const auto within = [&](double v) {
            return static_cast<std::size_t>(v >= lowFence) &
                   static_cast<std::size_t>(v <= highFence);
        };
        // Counted before they are gathered, so that only as many are written.
        std::size_t kept = 0;
        std::size_t below = 0;
        for (const double v : values) {
            kept += within(v);
            below += static_cast<std::size_t>(v < lowFence);
        }
        between.resize(kept + 1);
        kept = 0;
        for (const double v : values) {
            between[kept] = v;
            kept += within(v);
        }
        if (below <= positions[from] && positions[to - 1] < below + kept) {
            selectPositions(between.begin(), between.begin() + static_cast<std::ptrdiff_t>(kept),
                            positions.data() + from, positions.data() + to, below);
            for (std::size_t p = from; p < to; ++p) {
                at[p] = between[positions[p] - below];
            }
        } else {
            selectAll(from, to);
        }
        from = to;
    }
    return at;
}

// The selection's random draws, which only steer its work: a linear congruential
// generator modulo 2^64 (Knuth's constants), a multiply and an add, without the
// branches of a Mersenne twister; its high half is taken, its best.
using Draws =
    std::linear_congruential_engine<std::uint64_t, 6364136223846793005U, 1442695040888963407U, 0U>;

// Selection among d(i, j) = y[j] - x[i], x and y ascending, over their runs: the
// differences of run j of y and run i of x are all the same. In row j the
// differences descend with i, so those within a window of values are the columns
// [first[j], last[j]); and the first column at or below a value never decreases
// with j. A round draws a sample from each window, takes two pivots close either
// side of the places of its ranks in the sample (one pair for ranks whose places
// lie close, one each for those apart), counts the differences at or below every
// pivot in one pass over the rows, and narrows each window to between its pivots,
// until few enough are left to gather (Floyd and Rivest's selection, on the sorted
// rows, for several ranks at once).
class DifferenceSelection {
public:
    DifferenceSelection(const std::vector<double> &x, const std::vector<double> &y)
        : x_(x), y_(y), columns_(runsOf(x)), rows_(runsOf(y))
    {
    }

    // The differences of the ranks (ascending, distinct, each 1 to m * n), in order.
    std::vector<double> select(const std::vector<std::uint64_t> &ranks)
    {
        found_.clear();
        const auto whole = std::make_shared<const std::vector<Column>>(rowCount(), 0);
        const auto none = std::make_shared<const std::vector<Column>>(
            rowCount(), static_cast<Column>(columns_.size()));
        std::vector<Window> open{
            Window{whole, none, 0, pairs(), ranks, true, false},
        };
        while (!open.empty()) {
            open = round(std::move(open));
        }
        std::sort(found_.begin(), found_.end());
        std::vector<double> values;
        values.reserve(found_.size());
        for (const auto &rankAndValue : found_) {
            values.push_back(rankAndValue.second);
        }
        return values;
    }

private:
    // The differences of a window: in row j, columns [first[j], last[j]); below
    // of them lie below it, atOrBelowTop at or below its top. It holds the ranks.
    struct Window {
        std::shared_ptr<const std::vector<Column>> first;
        std::shared_ptr<const std::vector<Column>> last;
        std::uint64_t below;
        std::uint64_t atOrBelowTop;
        std::vector<std::uint64_t> ranks;
        bool whole;   // every difference: drawn from as pairs at random
        bool stalled; // the last round did not halve it
        std::uint64_t size() const { return atOrBelowTop - below; }
    };

    // A pass over the rows for a value: each row's first column at or below it,
    // within a window, and the differences at or below it in all.
    struct Walk {
        double value;
        const Column *first;
        std::shared_ptr<std::vector<Column>> columns;
        std::uint64_t atOrBelow;
    };

    // Ranks of a window with their pivots: the differences below low, at or below
    // high, counted by two walks.
    struct Cut {
        std::size_t window;
        std::vector<std::uint64_t> ranks;
        double low;
        double high;
        std::size_t walk;
    };

    std::uint64_t pairs() const { return static_cast<std::uint64_t>(x_.size()) * y_.size(); }
    std::size_t rowCount() const { return rows_.size(); }
    std::uint64_t rowCopies(std::size_t j) const { return rows_.starts[j + 1] - rows_.starts[j]; }

    std::vector<Window> round(std::vector<Window> open)
    {
        std::vector<std::size_t> sampled;
        for (std::size_t w = 0; w < open.size(); ++w) {
            if (open[w].size() <= kGatheredAtMost) {
                gather(open[w]);
            } else {
                sampled.push_back(w);
            }
        }
        if (sampled.empty()) {
            return {};
        }
        draw(open, sampled);
        std::vector<Cut> cuts;
        std::vector<Walk> walks;
        for (std::size_t s = 0; s < sampled.size(); ++s) {
            pivots(open[sampled[s]], sampled[s], samples_[s], cuts, walks);
        }
        count(walks);
        std::vector<Window> narrowed;
        for (Cut &cut : cuts) {
            // cppcheck-suppress containerOutOfBounds ; each cut added its two walks
            narrow(open[cut.window], cut, walks[cut.walk], walks[cut.walk + 1], narrowed);
        }
        return narrowed;
    }

    // Counts the differences at or below each walk's value, in passes over the rows
    // that take up to eight walks together: they share the loads of each row, and
    // their steps, which depend each on the one before, overlap.
    void count(std::vector<Walk> &walks)
    {
        for (Walk &walk : walks) {
            walk.columns = spareColumns();
        }
        for (std::size_t w = 0; w < walks.size(); w += kWalksTogether) {
            Walk *some = walks.data() + w;
            switch (std::min(walks.size() - w, kWalksTogether)) {
            case 1:
                countTogether<1>(some);
                break;
            case 2:
                countTogether<2>(some);
                break;
            case 3:
                countTogether<3>(some);
                break;
            case 4:
                countTogether<4>(some);
                break;
            case 5:
                countTogether<5>(some);
                break;
            case 6:
                countTogether<6>(some);
                break;
            case 7:
                countTogether<7>(some);
                break;
            default:
                countTogether<8>(some);
                break;
            }
        }
    }

    static constexpr std::size_t kWalksTogether = 8;

    // A row's first column at or below a walk's value lies at or after the one before
    // it (and, past the last, at +infinity's): almost always within three columns,
    // which are compared at once, without a branch; a loop takes the rest. The
    // walks are written out one after another, so that their steps, each dependent
    // on the one before, overlap.
    template <std::size_t kWalks> void countTogether(Walk *walks)
    {
        countTogether(walks, std::make_index_sequence<kWalks>());
    }

    template <std::size_t... kWalk>
    // cppcheck-suppress unusedPrivateFunction ; countTogether<kWalks> calls it
    void countTogether(Walk *walks, std::index_sequence<kWalk...> /*walks*/)
    {
        constexpr std::size_t kWalks = sizeof...(kWalk);
        const double *xs = columns_.values.data();
        const Column *starts = columns_.starts.data();
        const std::array<double, kWalks> value{walks[kWalk].value...};
        const std::array<Column *, kWalks> out{walks[kWalk].columns->data()...};
        std::array<Column, kWalks> at{(*walks[kWalk].first)...};
        std::array<std::uint64_t, kWalks> before{}; // the differences of the rows' columns before
        for (std::size_t j = 0; j < rowCount(); ++j) {
            const double yj = rows_.values[j];
            const std::uint64_t copies = rowCopies(j);
            const auto step = [&](std::size_t w) {
                Column i = at[w];
                const Column steps = (yj - xs[i] > value[w] ? 1U : 0U) +
                                     (yj - xs[i + 1] > value[w] ? 1U : 0U) +
                                     (yj - xs[i + 2] > value[w] ? 1U : 0U);
                i += steps;
                if (steps == 3) {
                    while (yj - xs[i] > value[w]) {
                        ++i;
                    }
                }
                at[w] = i;
                out[w][j] = i;
                before[w] += copies * starts[i];
            };
            (step(kWalk), ...);
        }
        for (std::size_t w = 0; w < kWalks; ++w) {
            walks[w].atOrBelow = pairs() - before[w];
        }
    }

    // From the window's sample, adds a cut with two walks for each set of its
    // ranks whose places in the sample lie close (each rank apart after a round
    // that did not halve the window, with its pivots at its place: they then narrow
    // the window or are the rank's difference).
    void pivots(const Window &window, std::size_t w, std::vector<double> &sample,
                std::vector<Cut> &cuts, std::vector<Walk> &walks)
    {
        const std::size_t taken = sample.size();
        const double spread = window.stalled ? 0.0 : kPivotSpread;
        const auto index = [&](double place) {
            return static_cast<std::size_t>(std::clamp(place, 0.0, static_cast<double>(taken - 1)));
        };
        std::vector<Cut> added;
        std::vector<std::size_t> positions;
        for (const std::uint64_t rank : window.ranks) {
            const double place = (static_cast<double>(rank - window.below) - 0.5) /
                                 static_cast<double>(window.size()) * static_cast<double>(taken);
            const double off =
                spread > 0.0
                    ? spread * std::sqrt(place * (1.0 - place / static_cast<double>(taken))) + 1.0
                    : 0.0;
            const std::size_t low = index(place - off);
            const std::size_t high = index(place + off);
            if (!window.stalled && !added.empty() && low <= positions.back()) {
                added.back().ranks.push_back(rank);
                positions.back() = std::max(positions.back(), high);
            } else {
                added.push_back(Cut{w, {rank}, 0.0, 0.0, 0});
                positions.push_back(low);
                positions.push_back(high);
            }
        }
        std::vector<std::size_t> sorted = positions;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        const std::vector<double> values = valuesAtPositions(sample, sorted, between_);
        const auto valueAt = [&](std::size_t position) {
            return values[static_cast<std::size_t>(
                std::lower_bound(sorted.begin(), sorted.end(), position) - sorted.begin())];
        };
        for (std::size_t c = 0; c < added.size(); ++c) {
            Cut &cut = added[c];
            cut.low = valueAt(positions[2 * c]);
            cut.high = valueAt(positions[2 * c + 1]);
            cut.walk = walks.size();
            // Below low is at or below the double just under it.
            walks.push_back(Walk{std::nextafter(cut.low, -std::numeric_limits<double>::infinity()),
                                 window.first->data(), nullptr, 0});
            walks.push_back(Walk{cut.high, window.first->data(), nullptr, 0});
            cuts.push_back(std::move(cut));
        }
    }

    // A sample of each window sampled, into samples_: of every difference, pairs
    // drawn at random; of a window, one difference drawn at random from each
    // kSampled-th of it, in its order row by row (without the draw, an even stride
    // takes larger columns in later rows, and so too narrow a sample), all the
    // windows in one pass over the rows.
    void draw(const std::vector<Window> &open, const std::vector<std::size_t> &sampled)
    {
        struct Stream {
            const Column *first;
            const Column *last;
            double stride;
            double next;
            std::uint64_t before;
            std::vector<double> *sample;
        };
        std::vector<Stream> streams;
        samples_.resize(sampled.size());
        for (std::size_t s = 0; s < sampled.size(); ++s) {
            const Window &window = open[sampled[s]];
            std::vector<double> &sample = samples_[s];
            sample.clear();
            if (window.whole) {
                sample.resize(kFirstSampled);
                for (double &d : sample) {
                    const auto i = static_cast<std::size_t>((draw32() * x_.size()) >> 32U);
                    const auto j = static_cast<std::size_t>((draw32() * y_.size()) >> 32U);
                    d = y_[j] - x_[i];
                }
            } else {
                sample.reserve(kSampled);
                const double stride =
                    static_cast<double>(window.size()) / static_cast<double>(kSampled);
                streams.push_back(Stream{window.first->data(), window.last->data(), stride,
                                         uniform() * stride, 0, &sample});
            }
        }
        if (streams.empty()) {
            return;
        }
        for (std::size_t j = 0; j < rowCount(); ++j) {
            const std::uint64_t copies = rowCopies(j);
            for (Stream &stream : streams) {
                const Column from = columns_.starts[stream.first[j]];
                const std::uint64_t columns = columns_.starts[stream.last[j]] - from;
                const std::uint64_t width = copies * columns;
                std::vector<double> &sample = *stream.sample;
                while (sample.size() < kSampled &&
                       stream.next < static_cast<double>(stream.before + width)) {
                    const std::uint64_t at = (draw32() * columns) >> 32U;
                    sample.push_back(rows_.values[j] - x_[from + at]);
                    stream.next = (static_cast<double>(sample.size()) + uniform()) * stream.stride;
                }
                stream.before += width;
            }
        }
    }

    // Narrows the cut's window to between the cut's walks, or to one side of them
    // where its ranks lie there; a rank between them when they are at one value is
    // that value's.
    void narrow(const Window &window, Cut &cut, Walk &low, Walk &high,
                std::vector<Window> &narrowed)
    {
        if (cut.low == -std::numeric_limits<double>::infinity()) {
            // No difference lies below -infinity (the walk counted those at it).
            low.atOrBelow = 0;
            std::fill(low.columns->begin(), low.columns->end(),
                      static_cast<Column>(columns_.size()));
        }
        if (cut.low == cut.high) {
            std::vector<std::uint64_t> left;
            for (const std::uint64_t rank : cut.ranks) {
                if (rank > low.atOrBelow && rank <= high.atOrBelow) {
                    found_.emplace_back(rank, cut.low);
                } else {
                    left.push_back(rank);
                }
            }
            cut.ranks.swap(left);
            if (cut.ranks.empty()) {
                return;
            }
        }
        const std::uint64_t lowest = cut.ranks.front();
        const std::uint64_t highest = cut.ranks.back();
        Window next{window.first,         window.last, window.below, window.atOrBelowTop,
                    std::move(cut.ranks), false,       false};
        if (high.atOrBelow < lowest) {
            next.last = high.columns;
            next.below = high.atOrBelow;
        } else if (low.atOrBelow < lowest) {
            next.last = low.columns;
            next.below = low.atOrBelow;
        }
        if (low.atOrBelow >= highest) {
            next.first = low.columns;
            next.atOrBelowTop = low.atOrBelow;
        } else if (high.atOrBelow >= highest) {
            next.first = high.columns;
            next.atOrBelowTop = high.atOrBelow;
        }
        next.stalled = next.size() > window.size() / 2;
        narrowed.push_back(std::move(next));
    }

    // The ranks among the window's differences, gathered.
    void gather(const Window &window)
    {
        gathered_.clear();
        const std::vector<Column> &first = *window.first;
        const std::vector<Column> &last = *window.last;
        for (std::size_t j = 0; j < rowCount(); ++j) {
            const std::uint64_t copies = rowCopies(j);
            for (Column i = first[j]; i < last[j]; ++i) {
                const double d = rows_.values[j] - columns_.values[i];
                gathered_.insert(gathered_.end(),
                                 copies * (columns_.starts[i + 1] - columns_.starts[i]), d);
            }
        }
        std::vector<std::size_t> positions;
        for (const std::uint64_t rank : window.ranks) {
            positions.push_back(static_cast<std::size_t>(rank - window.below - 1));
        }
        const std::vector<double> values = valuesAtPositions(gathered_, positions, between_);
        for (std::size_t r = 0; r < positions.size(); ++r) {
            found_.emplace_back(window.ranks[r], values[r]);
        }
    }

    // Columns for a walk: ones no window holds any longer, or new ones.
    std::shared_ptr<std::vector<Column>> spareColumns()
    {
        for (const auto &columns : columnSets_) {
            if (columns.use_count() == 1) {
                return columns;
            }
        }
        columnSets_.push_back(std::make_shared<std::vector<Column>>(rowCount()));
        return columnSets_.back();
    }

    // 32 random bits.
    std::uint64_t draw32() { return random_() >> 32U; }
    double uniform() { return static_cast<double>(draw32()) * 0x1p-32; }

    const std::vector<double> &x_;
    const std::vector<double> &y_;
    const Runs columns_; // of x
    const Runs rows_;    // of y
    std::vector<std::shared_ptr<std::vector<Column>>> columnSets_;
    std::vector<std::vector<double>> samples_;
    std::vector<double> gathered_;
    std::vector<double> between_;
    std::vector<std::pair<std::uint64_t, double>> found_;
    // A fixed seed, on purpose: the draws only steer the work (the result is exact
    // whatever they are), and the same samples then take the same work.
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
    Draws random_{0x5eed};
};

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
    return DifferenceSelection(baseline, compared).select({rank}).front();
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
    // The ranks lie close together about the middle: selected together, they share
    // every pass over the rows. Of an even number, the two middle ones.
    std::vector<std::uint64_t> ranks{middle};
    if (pairs % 2 == 0) {
        ranks.push_back(middle + 1);
    }
    if (k) {
        ranks.insert(ranks.begin(), *k);
        ranks.push_back(pairs + 1 - *k);
    }
    const std::vector<double> values = DifferenceSelection(baseline, compared).select(ranks);

    ShiftEstimate estimate;
    const double median = values[k ? 1 : 0];
    if (pairs % 2 == 1) {
        estimate.shift = median;
    } else {
        const double next = values[k ? 2 : 1];
        const double mean = (median + next) / 2.0;
        estimate.shift = std::isfinite(mean) ? mean : median / 2.0 + next / 2.0;
    }
    if (k) {
        estimate.ci95 = Interval{values.front(), values.back()};
    }
    return estimate;
}

} // namespace rtsurvey
