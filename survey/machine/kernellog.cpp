// SPDX-License-Identifier: MIT
// Finds the kernel's counter rate in its log.
#include "kernellog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/klog.h>
#include <unistd.h>

namespace rtsurvey {

namespace {

// The start both lines share.
constexpr std::string_view kTsc = "tsc: ";
constexpr std::string_view kRefined = "tsc: Refined TSC clocksource calibration: ";
constexpr std::string_view kDetected = "tsc: Detected ";
constexpr std::string_view kMhz = " MHz";
// A /dev/kmsg read returns one record and fails with EINVAL when the buffer is
// smaller than it; records are at most about 1 KiB of text plus their dictionary.
constexpr std::size_t kRecordBuffer = 16384;
// klogctl's action numbers (the C library has no names for them).
constexpr int kSyslogActionReadAll = 3;
constexpr int kSyslogActionSizeBuffer = 10;

// The rate written right after prefix in line, if line has it.
std::optional<std::int64_t> rateAfter(std::string_view line, std::string_view prefix)
{
    const auto at = line.find(prefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(at + prefix.size());
    const auto end = rest.find(kMhz);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return parseMhzAsHz(rest.substr(0, end));
}

std::optional<std::int64_t> parseDigits(std::string_view text)
{
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || text.front() == '-') {
        return std::nullopt;
    }
    return value;
}

// Whether the record holds the line that settles the rate.
bool settles(std::string_view record, SettledBy settled)
{
    return rateAfter(record, kRefined).has_value() ||
           (settled == SettledBy::DetectedOrRefined && rateAfter(record, kDetected).has_value());
}

} // namespace

std::optional<std::int64_t> parseMhzAsHz(std::string_view text)
{
    constexpr std::int64_t kKhzPerMhz = 1000;
    constexpr std::int64_t kHzPerKhz = 1000;
    constexpr std::size_t kMaxDecimals = 3;
    // Far above any counter rate, so that the products below cannot overflow.
    constexpr std::int64_t kMaxMhz = 1000000;

    const auto point = text.find('.');
    const auto whole = parseDigits(text.substr(0, point));
    if (!whole || *whole > kMaxMhz) {
        return std::nullopt;
    }
    std::int64_t khz = *whole * kKhzPerMhz;
    if (point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        const auto fraction = parseDigits(decimals);
        if (!fraction || decimals.size() > kMaxDecimals) {
            return std::nullopt;
        }
        std::int64_t scaled = *fraction;
        for (std::size_t i = decimals.size(); i < kMaxDecimals; ++i) {
            scaled *= 10;
        }
        khz += scaled;
    }
    return khz * kHzPerKhz;
}

std::optional<std::int64_t> tscHzFromKernelLog(std::string_view log)
{
    std::optional<std::int64_t> refined;
    std::optional<std::int64_t> detected;
    // From one line holding "tsc: " to the next, not line by line: a boot's log has
    // some hundred lines, and this took a tenth of a survey's instructions.
    for (auto at = log.find(kTsc); at != std::string_view::npos; at = log.find(kTsc, at)) {
        const auto lineStart = log.rfind('\n', at);
        const auto start = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        const auto end = std::min(log.find('\n', at), log.size());
        const std::string_view line = log.substr(start, end - start);
        if (auto rate = rateAfter(line, kRefined)) {
            refined = rate;
        }
        if (auto rate = rateAfter(line, kDetected)) {
            detected = rate;
        }
        at = end;
    }
    return refined ? refined : detected;
}

std::optional<std::string> readKmsg(const std::filesystem::path &path, SettledBy settled)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string log;
    std::vector<char> buffer(kRecordBuffer);
    std::size_t scanned = 0; // where the first line not yet looked at starts
    bool readable = true;
    bool settledHere = false;
    while (!settledHere) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            log.append(buffer.data(), static_cast<std::size_t>(n));
            if (log.back() != '\n') {
                log += '\n';
            }
            // The lines this read added: a /dev/kmsg read gives one record, a plain
            // file's several.
            while (scanned < log.size() && !settledHere) {
                const auto end = log.find('\n', scanned);
                settledHere =
                    settles(std::string_view(log).substr(scanned, end - scanned), settled);
                scanned = end + 1;
            }
            continue;
        }
        // EPIPE: the record was overwritten while being read; the next one follows.
        if (n < 0 && (errno == EINTR || errno == EPIPE)) {
            continue;
        }
        // The end of the records (EAGAIN), or of a plain file; any other error
        // before a single record makes the log unreadable.
        readable = n == 0 || errno == EAGAIN || !log.empty();
        break;
    }
    log.resize(scanned);
    ::close(fd);
    if (!readable) {
        return std::nullopt;
    }
    return log;
}

std::optional<std::string> readKernelLogBuffer()
{
    const int size = ::klogctl(kSyslogActionSizeBuffer, nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    // Not zeroed: the buffer can be megabytes, of which the kernel fills what it holds.
    const std::size_t bytes = static_cast<std::size_t>(size);
    const std::unique_ptr<char[]> buffer(new char[bytes]);
    const int n = ::klogctl(kSyslogActionReadAll, buffer.get(), size);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(buffer.get(), static_cast<std::size_t>(n));
}

} // namespace rtsurvey
