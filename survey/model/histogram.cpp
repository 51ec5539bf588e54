// SPDX-License-Identifier: MIT
// Wake-up latency histograms: percentiles, sums and the all-samples figures.
#include "histogram.h"

#include "histogramquantiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace rtsurvey {

// Works on latency histograms held as ascending (microsecond, count) buckets plus a count of
// overflows. A percentile is first sought as an exact ratio of whole numbers over the ranked
// samples; where that cannot be had, RankedSamples reckons it with doubles. The functions giving
// seconds turn microseconds into the double nearest their decimal text, so that figures read back
// as written. Runs are added by merging their buckets, which depends on the ascending order and on
// equal limits. Nothing is kept between calls, and an unknown figure travels as null.
std::uint64_t bucketSamples(const LatencyHistogram &histogram)
{
    std::uint64_t total = 0;
    for (const auto &bucket : histogram.countsUs) {
        total += bucket.second;
    }
    return total;
}

// The overflows are in no bucket, so a rate over all the samples needs this sum: buckets 10:3 and
// 20:1 with 2 overflows give 6, where bucketSamples gives 4.
std::uint64_t allSamples(const LatencyHistogram &histogram)
{
    return bucketSamples(histogram) + histogram.overflows;
}

namespace {

// A fraction as its shortest decimal text gives it, numerator / 10^digits (0.999 is
// 999/1000), as the percentile is meant; null past nine decimals.
struct DecimalFraction {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
};

// Reads the digits of the shortest text that gives the double back, so 0.999 becomes 999/1000 and
// not the binary value near it. The caller must pass a number from 0 to 1: a sign or the letters
// of "nan" would be taken for digits here.
std::optional<DecimalFraction> decimalFraction(double fraction)
{
    constexpr std::uint64_t kMaxDenominator = 1000000000;
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), fraction, std::chars_format::fixed);
    // A very small fraction written in full can need more than the 64 characters; it has no exact
    // form here and the caller falls back to doubles.
    if (error != std::errc()) {
        return std::nullopt;
    }
    DecimalFraction made;
    bool afterPoint = false;
    for (const char *c = text.data(); c != end; ++c) {
        if (*c == '.') {
            afterPoint = true;
            continue;
        }
        // Tested before the digit is taken, so nine decimals pass and a tenth gives null. This
        // keeps the denominator at 10^9 or less.
        if (afterPoint && made.denominator == kMaxDenominator) {
            return std::nullopt;
        }
        made.numerator = made.numerator * 10 + static_cast<std::uint64_t>(*c - '0');
        made.denominator *= afterPoint ? 10 : 1;
    }
    return made;
}

// The values of the samples of two 0-based ranks (in ascending latency); null when
// either is among the overflows (but for the top one, which the maximum gives).
std::optional<std::pair<double, double>> latenciesAt(const RankedSamples &ranked, std::uint64_t low,
                                                     std::uint64_t high)
{
    // valueAt counts ranks from 1, the callers here from 0, hence the added one.
    const std::optional<double> lowValue = ranked.valueAt(low + 1);
    const std::optional<double> highValue = ranked.valueAt(high + 1);
    if (!lowValue || !highValue) {
        return std::nullopt;
    }
    return std::pair{*lowValue, *highValue};
}

RankedSamples rankedSamples(const LatencyHistogram &histogram, std::optional<double> maxUs)
{
    return RankedSamples(histogram.countsUs, histogram.overflows, maxUs);
}

// The quantile as an exact ratio of whole numbers of microseconds: numerator /
// denominator. Null where histogramPercentileUs is, or where the ratio does not fit
// (then that is reckoned with doubles).
std::optional<std::pair<std::uint64_t, std::uint64_t>> exactPercentile(const RankedSamples &ranked,
                                                                       double fraction)
{
    const std::uint64_t n = ranked.samples();
    const std::optional<DecimalFraction> f = decimalFraction(std::clamp(fraction, 0.0, 1.0));
    // The sample count is tested first because n - 1 would wrap round at zero. The division then
    // shows whether (n - 1) * numerator fits in 64 bits without doing the product, and a zero
    // numerator must not be divided by.
    if (n == 0 || !f ||
        (f->numerator != 0 && n - 1 > std::numeric_limits<std::uint64_t>::max() / f->numerator)) {
        return std::nullopt;
    }
    // The rank (n - 1) * fraction as a whole part and a remainder over the denominator.
    const std::uint64_t position = (n - 1) * f->numerator;
    // With 10 µs three times and 20 µs once, n is 4; at 0.9 the position is 3 * 9 = 27 over 10, so
    // low is 2 and the remainder 7: seven tenths of the way from the third sample to the fourth.
    const std::uint64_t low = position / f->denominator;
    const std::uint64_t remainder = position % f->denominator;
    // On a whole rank the next one is not asked for. At fraction 1 low is the last rank and there
    // is no next; elsewhere the next might be an overflow and make a known percentile null.
    const auto values = latenciesAt(ranked, low, remainder > 0 ? low + 1 : low);
    constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
    // Bounds the upper value so that value * denominator stays within 2^53, up to which a double
    // holds every whole number. The callers can then convert the numerator without rounding.
    const std::uint64_t largestExactUs = kExactInDouble / f->denominator; // rounded down
    // A maximum that is no whole number of microseconds is reckoned with doubles.
    if (!values || values->first < 0.0 || std::trunc(values->first) != values->first ||
        std::trunc(values->second) != values->second ||
        values->second > static_cast<double>(largestExactUs)) {
        return std::nullopt;
    }
    const auto lowUs = static_cast<std::uint64_t>(values->first);
    const auto step = static_cast<std::uint64_t>(values->second - values->first);
    // In the example above, 10 * 10 + 10 * 7 = 170 over 10, that is 17 µs. The remainder is less
    // than the denominator, so the numerator stays below the upper value times the denominator.
    return std::pair{lowUs * f->denominator + step * remainder, f->denominator};
}

} // namespace

std::optional<double> histogramPercentileUs(const LatencyHistogram &histogram, double fraction,
                                            std::optional<double> maxUs)
{
    const RankedSamples ranked = rankedSamples(histogram, maxUs);
    // NaN has to be stopped here, since std::clamp lets it through to decimalFraction.
    if (ranked.samples() == 0 || std::isnan(fraction)) {
        return std::nullopt;
    }
    // Both whole numbers are exact as doubles, so the division is the one rounding.
    if (const auto exact = exactPercentile(ranked, fraction)) {
        return static_cast<double>(exact->first) / static_cast<double>(exact->second);
    }
    return ranked.quantile(std::clamp(fraction, 0.0, 1.0)).value;
}

std::optional<double> histogramPercentileS(const LatencyHistogram &histogram, double fraction,
                                           std::optional<double> maxUs)
{
    if (std::isnan(fraction)) {
        return std::nullopt;
    }
    // One division of whole numbers: the seconds nearest the exact quantile.
    if (const auto exact = exactPercentile(rankedSamples(histogram, maxUs), fraction)) {
        // The denominator is at most 10^9, so its product with 10^6 is still exact and only the
        // division rounds. Going through histogramPercentileUs and then to seconds would round
        // twice.
        return static_cast<double>(exact->first) /
               (static_cast<double>(exact->second) * kUsPerSecond);
    }
    // Reached where there is no exact ratio, also for want of samples; histogramPercentileUs then
    // gives null or the value reckoned with doubles.
    const std::optional<double> us = histogramPercentileUs(histogram, fraction, maxUs);
    return us ? std::optional<double>(secondsOfUs(*us)) : std::nullopt;
}

std::optional<PartialInterval> histogramIntervalS(const LatencyHistogram &histogram,
                                                  double fraction, std::optional<double> maxUs)
{
    const RankedSamples ranked = rankedSamples(histogram, maxUs);
    if (ranked.samples() == 0) {
        return std::nullopt;
    }
    const std::optional<PartialInterval> us = ranked.quantile(fraction).ci95;
    if (!us) {
        return std::nullopt;
    }
    // Each bound is converted by itself, so one that is unknown leaves the other standing.
    const auto seconds = [](const std::optional<double> &value) {
        return value ? std::optional<double>(secondsOfUs(*value)) : std::nullopt;
    };
    return PartialInterval{seconds(us->low), seconds(us->high)};
}

std::optional<double> maxUsOfSeconds(std::optional<double> maxS)
{
    if (!maxS) {
        return std::nullopt;
    }
    // The rounded value is kept only if it leads back to the very same seconds: 0.001556 gives
    // 1556, which secondsOfUs turns into 0.001556 again. A maximum with a part of a microsecond
    // fails that test and keeps its plain product, which exactPercentile then leaves to doubles.
    const double us = std::round(*maxS * kUsPerSecond);
    return secondsOfUs(us) == *maxS ? us : *maxS * kUsPerSecond;
}

double secondsOfUs(double us)
{
    // Its shortest text, "1.556e+03", with the exponent six less, read back: the
    // seconds nearest the microseconds as written.
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), us, std::chars_format::scientific);
    // Infinity and NaN are written without an exponent, and std::stoi would throw on their text;
    // dividing them leaves them as they are.
    if (error != std::errc() || !std::isfinite(us)) {
        return us / kUsPerSecond;
    }
    const std::string written(text.data(), end);
    const std::size_t e = written.find('e');
    // For 1556 the exponent text "+03" is read as 3 and becomes -3, giving "1.556e-3"; the digits
    // themselves are untouched.
    const std::string shifted =
        written.substr(0, e + 1) + std::to_string(std::stoi(written.substr(e + 1)) - 6);
    double seconds = 0.0;
    std::from_chars(shifted.data(), shifted.data() + shifted.size(), seconds);
    return seconds;
}

void addHistogram(LatencyHistogram &total, const LatencyHistogram &more)
{
    // Tested before anything is changed, so total is as it was when this throws. With unlike
    // limits a latency could be an overflow in one histogram and a bucket in the other.
    if (total.limitUs != more.limitUs) {
        throw std::invalid_argument("histograms up to " + std::to_string(total.limitUs) + " and " +
                                    std::to_string(more.limitUs) + " µs cannot be added");
    }
    // Both in ascending order: merged as such.
    std::vector<LatencyHistogram::Bucket> merged;
    merged.reserve(total.countsUs.size() + more.countsUs.size());
    auto a = total.countsUs.begin();
    auto b = more.countsUs.begin();
    while (a != total.countsUs.end() || b != more.countsUs.end()) {
        // The end tests come before the comparisons so that neither iterator is read past its end.
        // Buckets 10:3, 20:1 and 20:2, 30:1 merge to 10:3, 20:3, 30:1, each latency once and still
        // ascending.
        if (b == more.countsUs.end() || (a != total.countsUs.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == total.countsUs.end() || b->first < a->first) {
            merged.push_back(*b++);
        } else {
            merged.emplace_back(a->first, a->second + b->second);
            ++a;
            ++b;
        }
    }
    total.countsUs = std::move(merged);
    total.overflows += more.overflows;
}

void addRunHistogram(std::optional<LatencyHistogram> &total, const RunResult &run)
{
    if (run.status != RunStatus::Ok || !run.latency) {
        return;
    }
    if (!total) {
        // The empty histogram takes the first run's limit so that addHistogram accepts that run; a
        // later run with another limit makes it throw.
        total = LatencyHistogram{run.latency->histogram.limitUs, {}, 0};
    }
    addHistogram(*total, run.latency->histogram);
}

// The pointer leads into latency and holds only as long as that object does and is not changed. An
// index out of range throws std::out_of_range.
const LatencyHistogram *cpuHistogram(const RunLatency &latency, std::size_t index)
{
    const CpuLatency &cpu = latency.cpus.at(index);
    if (cpu.histogram) {
        return &*cpu.histogram;
    }
    // With several threads the run's histogram mixes them all, so it can stand for a thread only
    // when there is just one.
    return latency.cpus.size() == 1 ? &latency.histogram : nullptr;
}

std::optional<LatencyHistogram> histogramOfRuns(const std::vector<RunResult> &runs)
{
    std::optional<LatencyHistogram> total;
    for (const RunResult &run : runs) {
        addRunHistogram(total, run);
    }
    return total;
}

} // namespace rtsurvey
