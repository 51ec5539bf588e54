// SPDX-License-Identifier: MIT
// cyclictest's command line and the reading of its JSON file, cross-checked.
#include "cyclictest.h"

#include "checkedjson.h"
#include "histogram.h"
#include "pathsearch.h"
#include "syserror.h"
#include "wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

namespace rtsurvey {

namespace {

using nlohmann::json;

// Far above any real run (a day at 100 µs on 4096 CPUs), so that sums cannot wrap.
constexpr std::int64_t kMaxCount = std::int64_t{1} << 48;
constexpr std::int64_t kMaxUs = std::int64_t{1} << 40;
constexpr std::int64_t kMaxCpu = 1 << 20;

// The deepest a run file nests (cyclictest's own go four levels down).
constexpr std::size_t kMaxRunFileDepth = 16;

// A key that Debian 12's cyclictest writes with a trailing colon ("rt_test_version:");
// the plain spelling of a later version is taken as well.
std::optional<CheckedJson> colonKey(const CheckedJson &document, const std::string &key)
{
    for (const std::string &name : {key + ":", key}) {
        if (std::optional<CheckedJson> found = document.find(name)) {
            return found;
        }
    }
    return std::nullopt;
}

std::string micro(std::int64_t us)
{
    return std::to_string(us) + " µs";
}

// A bucket's key: a latency in whole microseconds; null when the key is not one.
std::optional<std::int64_t> bucketKey(const std::string &key)
{
    std::int64_t us = -1;
    const char *end = key.data() + key.size();
    const auto [ptr, ec] = std::from_chars(key.data(), end, us);
    if (key.empty() || ec != std::errc() || ptr != end || us < 0) {
        return std::nullopt;
    }
    return us;
}

// One thread's histogram as the file gives it: the buckets in file order, and the
// first member that is not a bucket (its key, and its value unless the key is wrong).
struct Buckets {
    std::vector<LatencyHistogram::Bucket> counts;
    std::optional<std::pair<std::string, std::optional<json>>> firstBad;
};

// The document of a run file, with each thread's histogram read aside into its
// buckets. A full histogram is 10000 members, and the library's objects (maps of
// strings) take twice as long to build as the text takes to read.
// NOLINTNEXTLINE(bugprone-exception-escape): the JSON value's noexcept move, as in model.h
class RunFileParser : public nlohmann::json_sax<json> {
public:
    json document;
    std::map<std::string, Buckets> histograms; // by the thread's key
    // Why the text does not read: "not JSON: ...", or the place of a key given twice.
    std::string error;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t & /*text*/) override { return value(v); }
    bool string(string_t &v) override { return value(v); }
    bool binary(binary_t &v) override { return value(json::binary(v)); }
    bool key(string_t &v) override
    {
        key_ = v;
        return true;
    }
    bool start_object(std::size_t /*size*/) override { return open(json::object()); }
    bool start_array(std::size_t /*size*/) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string & /*token*/,
                     const nlohmann::detail::exception &e) override
    {
        error = notJsonText(e.what());
        return false;
    }

private:
    // Where v goes in the document; null (with the error) for a key given twice.
    json *place(json v)
    {
        if (stack_.empty()) {
            document = std::move(v);
            return &document;
        }
        json &parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        if (parent.contains(key_)) {
            error = keyGivenTwice(openPlace(), key_).what();
            return nullptr;
        }
        json &slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }

    // The place of the innermost open object or array.
    std::string openPlace() const
    {
        std::string at;
        for (std::size_t i = 1; i < stack_.size(); ++i) {
            at = stack_[i - 1]->is_array() ? elementPlace(at, stack_[i - 1]->size() - 1)
                                           : memberPlace(at, keys_[i]);
        }
        return at;
    }

    bool value(json v)
    {
        if (buckets_ == nullptr) {
            return place(std::move(v)) != nullptr;
        }
        if (bucketDepth_ == 1) {
            bucket(std::move(v));
        }
        return true;
    }

    void bucket(json count)
    {
        const std::optional<std::int64_t> us = bucketKey(key_);
        if (!us) {
            noteBad(std::nullopt);
        } else if (!count.is_number_unsigned()) {
            noteBad(std::move(count));
        } else {
            buckets_->counts.emplace_back(*us, count.get<std::uint64_t>());
        }
    }

    void noteBad(std::optional<json> count)
    {
        if (!buckets_->firstBad) {
            buckets_->firstBad.emplace(key_, std::move(count));
        }
    }

    bool open(json empty)
    {
        if (stack_.size() + static_cast<std::size_t>(bucketDepth_) >= kMaxRunFileDepth) {
            error = std::string("not a cyclictest run file: ") + tooDeep(kMaxRunFileDepth).what();
            return false;
        }
        if (buckets_ != nullptr) {
            if (bucketDepth_++ == 1) {
                bucket(std::move(empty)); // not a count: refused later
            }
            return true;
        }
        const bool histogram =
            empty.is_object() && stack_.size() == 3 && keys_[1] == "thread" && key_ == "histogram";
        const std::string placedAs = stack_.empty() || stack_.back()->is_array() ? "" : key_;
        json *made = place(std::move(empty));
        if (made == nullptr) {
            return false;
        }
        if (histogram) {
            buckets_ = &histograms[keys_[2]];
            *buckets_ = Buckets{};
            bucketDepth_ = 1;
            return true;
        }
        stack_.push_back(made);
        keys_.push_back(placedAs);
        return true;
    }

    bool close()
    {
        if (buckets_ != nullptr) {
            if (--bucketDepth_ == 0) {
                buckets_ = nullptr;
            }
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    std::vector<json *> stack_;
    std::vector<std::string> keys_; // the key each open object or array was placed under
    std::string key_;
    Buckets *buckets_ = nullptr; // the histogram being read, if any
    int bucketDepth_ = 0;
};

struct Thread {
    CpuLatency cpu;
    LatencyHistogram histogram;
    std::int64_t minUs = 0;
    std::int64_t maxUs = 0;
};

// One thread's buckets in order of latency, each checked, the empty ones left out.
std::vector<LatencyHistogram::Bucket> threadBuckets(const CheckedJson &histogram,
                                                    const Buckets &buckets, std::int64_t limitUs)
{
    histogram.object();
    // The place of a bucket is made only for its error: a full histogram has 10000.
    const auto bucketAt = [&histogram](const std::string &key) {
        return memberPlace(histogram.place(), key);
    };
    if (buckets.firstBad) {
        const auto &[key, count] = *buckets.firstBad;
        if (!count) {
            throw JsonFieldError(bucketAt(key),
                                 "expected a latency in whole microseconds as the key");
        }
        CheckedJson(*count, bucketAt(key)).integer(0, kMaxCount);
    }
    std::vector<LatencyHistogram::Bucket> counts = buckets.counts;
    if (!std::is_sorted(counts.begin(), counts.end())) {
        std::sort(counts.begin(), counts.end()); // cyclictest writes them in order already
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto &[us, count] = counts[i];
        if (us >= limitUs) {
            throw JsonFieldError(bucketAt(std::to_string(us)),
                                 "a bucket at or beyond the histogram's " + micro(limitUs));
        }
        if (count > static_cast<std::uint64_t>(kMaxCount)) {
            CheckedJson(json(count), bucketAt(std::to_string(us))).integer(0, kMaxCount);
        }
        if (i > 0 && counts[i - 1].first == us) {
            throw JsonFieldError(bucketAt(std::to_string(us)), "a second bucket for " + micro(us));
        }
    }
    counts.erase(std::remove_if(counts.begin(), counts.end(),
                                [](const LatencyHistogram::Bucket &b) { return b.second == 0; }),
                 counts.end());
    return counts;
}

// What a thread's figures repeat, checked against each other: every sample below the
// limit is in a bucket, so the extreme buckets are the extremes themselves, and the
// overflows are there exactly when the maximum is at or beyond the limit.
void checkThread(const CheckedJson &field, const Thread &thread, double meanUs,
                 std::uint64_t samples)
{
    const std::int64_t limitUs = thread.histogram.limitUs;
    const std::uint64_t counted = samples - thread.histogram.overflows;
    const std::string histogram = field["histogram"].place();
    if (thread.minUs > thread.maxUs) {
        field["min"].fail(micro(thread.minUs) + " is above the maximum " + micro(thread.maxUs));
    }
    if (meanUs < static_cast<double>(thread.minUs) || meanUs > static_cast<double>(thread.maxUs)) {
        field["avg"].fail("the mean " + field["avg"].shown() + " µs is outside the minimum " +
                          micro(thread.minUs) + " and the maximum " + micro(thread.maxUs));
    }
    const auto &counts = thread.histogram.countsUs; // none of them empty
    if (thread.minUs < limitUs && (counts.empty() || counts.front().first != thread.minUs)) {
        field["min"].fail(micro(thread.minUs) + " is not the lowest bucket of " + histogram);
    }
    if (thread.maxUs < limitUs && (counts.empty() || counts.back().first != thread.maxUs)) {
        field["max"].fail(micro(thread.maxUs) + " is not the highest bucket of " + histogram);
    }
    if ((thread.histogram.overflows > 0) != (thread.maxUs >= limitUs)) {
        field["cycles"].fail(std::to_string(samples) + " samples, " + std::to_string(counted) +
                             " of them in " + histogram + ", do not agree with the maximum " +
                             micro(thread.maxUs) + " and the histogram's " + micro(limitUs));
    }
}

Thread readThread(const CheckedJson &field, const Buckets &buckets, std::int64_t limitUs)
{
    Thread thread;
    thread.histogram.limitUs = limitUs;
    const CheckedJson histogram = field["histogram"];
    thread.histogram.countsUs = threadBuckets(histogram, buckets, limitUs);
    const CheckedJson cycles = field["cycles"];
    const auto samples = static_cast<std::uint64_t>(cycles.integer(1, kMaxCount));
    thread.minUs = field["min"].integer(0, kMaxUs);
    thread.maxUs = field["max"].integer(0, kMaxUs);
    const double meanUs = field["avg"].number();
    thread.cpu.cpu = static_cast<int>(field["cpu"].integer(0, kMaxCpu));
    const std::uint64_t counted = bucketSamples(thread.histogram);
    if (counted > samples) {
        histogram.fail("its counts add up to " + std::to_string(counted) + ", more than the " +
                       std::to_string(samples) + " samples of " + cycles.place());
    }
    thread.histogram.overflows = samples - counted;
    checkThread(field, thread, meanUs, samples);
    thread.cpu.samples = samples;
    thread.cpu.overflows = thread.histogram.overflows;
    thread.cpu.minS = secondsOfUs(static_cast<double>(thread.minUs));
    thread.cpu.meanS = secondsOfUs(meanUs);
    thread.cpu.maxS = secondsOfUs(static_cast<double>(thread.maxUs));
    return thread;
}

CyclictestReading readDocument(const json &document,
                               const std::map<std::string, Buckets> &histograms,
                               std::int64_t limitUs)
{
    const CheckedJson root(document);
    CyclictestReading reading;
    if (const std::optional<CheckedJson> version = colonKey(root, "rt_test_version")) {
        reading.version = version->string();
    }
    const CheckedJson returnCode = root["return_code"];
    const std::int64_t status =
        returnCode.integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (status != 0) {
        returnCode.fail("cyclictest says its run failed (" + std::to_string(status) + ")");
    }
    const CheckedJson threads = root["thread"];
    const std::int64_t count = root["num_threads"].integer(1, kMaxCpu);
    if (static_cast<std::int64_t>(threads.object().value().size()) != count) {
        threads.fail(std::to_string(threads.value().size()) + " threads, but num_threads says " +
                     std::to_string(count));
    }
    RunLatency latency;
    latency.histogram.limitUs = limitUs;
    const Buckets none;
    for (std::int64_t t = 0; t < count; ++t) {
        const std::string key = std::to_string(t);
        const auto buckets = histograms.find(key);
        Thread thread =
            readThread(threads[key], buckets != histograms.end() ? buckets->second : none, limitUs);
        addHistogram(latency.histogram, thread.histogram);
        // A run of one thread keeps one histogram: the run's is the thread's.
        if (count > 1) {
            thread.cpu.histogram = std::move(thread.histogram);
        }
        latency.cpus.push_back(std::move(thread.cpu));
    }
    reading.metrics = latencyMetrics(latency);
    reading.latency = std::move(latency);
    return reading;
}

} // namespace

std::vector<std::string> cyclictestCommand(const std::string &executable,
                                           const LatencySettings &settings, const LatencyCpus &cpus,
                                           const std::string &jsonPath)
{
    std::vector<std::string> argv{executable,
                                  "--mlockall",
                                  "--priority=" + std::to_string(settings.priority),
                                  "--policy=" + settings.policy,
                                  "--interval=" + std::to_string(settings.intervalUs),
                                  "--distance=0",
                                  "--duration=" + std::to_string(settings.durationSeconds),
                                  "--histogram=" + std::to_string(settings.histogramUs),
                                  "--histfile=/dev/null",
                                  "--json=" + jsonPath,
                                  "--quiet"};
    if (cpus.pinned) {
        argv.insert(argv.end(), {"-t", "1", "-a", std::to_string(*cpus.pinned)});
    } else {
        argv.insert(argv.end(), {"-t", std::to_string(cpus.count), "-a", cpus.list});
    }
    return argv;
}

std::optional<std::string> findCyclictest(const std::optional<std::string> &given,
                                          std::string_view path)
{
    if (given) {
        const std::filesystem::path file(*given);
        const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
        return findProgram(file.filename().string(), folder, "", "");
    }
    return findProgram(kCyclictest, std::nullopt, "", path);
}

LatencyRunFile::LatencyRunFile()
{
    // A file with no name, so that nothing is left behind however the survey ends (a
    // SIGKILL included). cyclictest, a child of this process, opens it through this
    // process's descriptor: /proc/self would be its own.
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ < 0) {
        throwSystemError("open(O_TMPFILE)", folder, errno);
    }
    path_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

LatencyRunFile::~LatencyRunFile()
{
    close(fd_);
}

std::vector<std::string> prepareLatencyRun(const LatencyPlan &plan)
{
    // A run that writes nothing must not leave the last run's figures to be read.
    if (truncate(plan.jsonPath.c_str(), 0) != 0 && errno != ENOENT) {
        throwSystemError("truncate", plan.jsonPath, errno);
    }
    return cyclictestCommand(plan.executable, plan.settings, plan.cpus, plan.jsonPath);
}

ReportReading readLatencyRun(const LatencyPlan &plan)
{
    CyclictestReading reading = readCyclictestFile(plan.jsonPath, plan.settings.histogramUs);
    return {std::move(reading.metrics), std::move(reading.error), std::move(reading.latency),
            std::move(reading.version)};
}

double cyclictestTimeLimit(const LatencySettings &settings, double timeoutSeconds)
{
    return settings.durationSeconds + timeoutSeconds;
}

std::optional<double> missedWakeUps(double seconds, int intervalUs, int threads,
                                    std::uint64_t samples)
{
    constexpr double kMicroseconds = 1e6;
    if (!(seconds > 0.0) || intervalUs <= 0 || threads <= 0) {
        return std::nullopt;
    }
    const double expected =
        std::floor(seconds * kMicroseconds / intervalUs) * static_cast<double>(threads);
    return std::max(0.0, expected - static_cast<double>(samples));
}

int latencyThreads(const LatencyCpus &cpus)
{
    return cpus.pinned ? 1 : cpus.count;
}

MetricValues latencyMetrics(const RunLatency &latency)
{
    MetricValues values = unknownMetrics(kCyclictest);
    std::uint64_t samples = 0;
    double weightedMean = 0.0;
    std::optional<double> minS;
    std::optional<double> maxS;
    for (const CpuLatency &cpu : latency.cpus) {
        samples += cpu.samples;
    }
    for (const CpuLatency &cpu : latency.cpus) {
        if (cpu.samples == 0) {
            continue;
        }
        minS = std::min(minS.value_or(cpu.minS), cpu.minS);
        maxS = std::max(maxS.value_or(cpu.maxS), cpu.maxS);
        weightedMean +=
            cpu.meanS * (static_cast<double>(cpu.samples) / static_cast<double>(samples));
    }
    values["latency_min_s"] = minS;
    values["latency_max_s"] = maxS;
    if (samples > 0) {
        values["latency_mean_s"] = std::clamp(weightedMean, *minS, *maxS);
    }
    values["latency_p99_s"] = histogramPercentileS(latency.histogram, 0.99);
    values["latency_p999_s"] = histogramPercentileS(latency.histogram, 0.999);
    values["samples"] = static_cast<double>(samples);
    values["overflows"] = static_cast<double>(latency.histogram.overflows);
    return values;
}

CyclictestReading readCyclictestJson(const std::string &text, const std::string &fileName,
                                     std::int64_t histogramUs)
{
    CyclictestReading reading;
    RunFileParser parser;
    if (!json::sax_parse(text, &parser)) {
        reading.error = fileName + ": " + parser.error;
    } else {
        try {
            reading = readDocument(parser.document, parser.histograms, histogramUs);
        } catch (const JsonFieldError &e) {
            reading = CyclictestReading{};
            reading.error = fileName + ": " + e.what();
        }
    }
    if (reading.error) {
        reading.metrics = unknownMetrics(kCyclictest);
    }
    return reading;
}

CyclictestReading readCyclictestFile(const std::string &path, std::int64_t histogramUs)
{
    std::string text;
    try {
        text = readWholeFile(path);
    } catch (const std::runtime_error &e) {
        CyclictestReading reading;
        reading.metrics = unknownMetrics(kCyclictest);
        reading.error = e.what();
        return reading;
    }
    return readCyclictestJson(text, path, histogramUs);
}

} // namespace rtsurvey
