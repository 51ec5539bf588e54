// SPDX-License-Identifier: MIT
// The pieces every command's output is made of: files written whole or not at all (a
// device or a pipe in place), JSON, CSV fields and text tables.
#include "outputforms.h"

#include "jsonlayout.h"
#include "syserror.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace rtsurvey {

namespace {

// The permissions a plain fopen would have given the file, as mkstemp makes 0600.
mode_t defaultFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::size_t displayWidth(std::string_view text)
{
    // UTF-8 continuation bytes take no column of their own.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    }));
}

} // namespace

void holdStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open takes the lowest free number: this one. Without it, nothing is lost
            // but the guard; there is no stream to report the failure on.
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                close(held);
            }
        }
    }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    if (path_.empty()) {
        throw std::runtime_error("an output path is empty");
    }
    if (isStandardOutput()) {
        file_ = stdout;
        return;
    }
    const std::string::size_type slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base.empty()) {
        throw std::runtime_error("output path \"" + path_ + "\" names a folder, not a file");
    }
    struct stat info {};
    const bool exists = stat(path_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        throw std::runtime_error("output path \"" + path_ + "\" is a folder");
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a named pipe is written in place: a file renamed over it would
        // take its place (as root, over /dev/null).
        const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            throwSystemError("open", path_, errno);
        }
        file_ = fdopen(fd, "w");
        if (file_ == nullptr) {
            const int err = errno;
            close(fd);
            throwSystemError("fdopen", path_, err);
        }
        return;
    }
    pattern_ = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    // Made and dropped at once, so that an unwritable path is found now; made again
    // when the file is written, so that a killed survey leaves none behind.
    openTemporary();
    std::fclose(std::exchange(file_, nullptr));
    unlink(temporary_.c_str());
    temporary_.clear();
    registered_.reset();
}

void OutputFile::openTemporary()
{
    std::string pattern = pattern_;
    int fd = -1;
    {
        const interruption::StopSignalsHeld held; // no stop between making and registering
        fd = mkstemp(pattern.data());
        if (fd < 0) {
            throwSystemError("mkstemp", pattern, errno);
        }
        registered_.emplace(pattern);
    }
    temporary_ = pattern;
    if (fchmod(fd, defaultFileMode()) != 0) {
        const int err = errno;
        close(fd);
        unlink(temporary_.c_str());
        throwSystemError("fchmod", temporary_, err);
    }
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        const int err = errno;
        close(fd);
        unlink(temporary_.c_str());
        throwSystemError("fdopen", temporary_, err);
    }
}

std::string OutputFile::temporaryFolder() const
{
    const std::string::size_type slash = pattern_.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : pattern_.substr(0, slash);
}

void OutputFile::openIfPending()
{
    if (file_ == nullptr && !pattern_.empty() && !committed_ && temporary_.empty()) {
        openTemporary();
    }
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : path_(std::move(other.path_)), pattern_(std::move(other.pattern_)),
      temporary_(std::move(other.temporary_)), registered_(std::move(other.registered_)),
      file_(std::exchange(other.file_, nullptr)), committed_(other.committed_)
{
    other.registered_.reset();
    other.temporary_.clear();
    other.pattern_.clear();
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr && !isStandardOutput()) {
        std::fclose(file_);
    }
    if (!committed_ && !temporary_.empty()) {
        unlink(temporary_.c_str());
    }
    registered_.reset();
}

std::string OutputFile::shownName() const
{
    if (isStandardOutput()) {
        return "standard output";
    }
    return temporary_.empty() ? path_ : temporary_;
}

void OutputFile::write(std::string_view text)
{
    openIfPending();
    if (file_ == nullptr) {
        throw std::runtime_error("write to \"" + path_ + "\" after it was closed");
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        throwSystemError("fwrite", shownName(), errno);
    }
}

void OutputFile::commit()
{
    openIfPending(); // nothing written: an empty file
    if (file_ == nullptr) {
        return;
    }
    const std::string shown = shownName();
    if (std::fflush(file_) != 0) {
        throwSystemError("fflush", shown, errno);
    }
    if (isStandardOutput()) {
        committed_ = true;
        return;
    }
    // Written in place, a device or a pipe has nothing to sync or rename.
    const bool inPlace = temporary_.empty();
    if (!inPlace && fsync(fileno(file_)) != 0) {
        throwSystemError("fsync", shown, errno);
    }
    std::FILE *file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0) {
        throwSystemError("fclose", shown, errno);
    }
    if (!inPlace && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throwSystemError("rename", temporary_ + "\" to \"" + path_, errno);
    }
    committed_ = true;
    registered_.reset();
}

std::string dumpJson(const nlohmann::json &document)
{
    // nlohmann writes NaN and infinities as null; invalid UTF-8 would throw.
    return laidOut(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0) +
           "\n";
}

std::string csvField(std::string_view text)
{
    const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                             (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!needsQuotes) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csvRecord(const std::vector<std::string> &fields)
{
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            record += ',';
        }
        record += csvField(fields[i]);
    }
    record += "\r\n";
    return record;
}

std::string formatColumns(const std::vector<std::vector<std::string>> &rows,
                          const std::vector<Align> &align)
{
    std::vector<std::size_t> widths;
    for (const auto &row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    }
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::size_t pad = widths[c] - displayWidth(row[c]);
            const bool right = c < align.size() && align[c] == Align::Right;
            if (c != 0) {
                line += "  ";
            }
            if (right) {
                line.append(pad, ' ');
            }
            line += row[c];
            if (!right) {
                line.append(pad, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line;
        text += '\n';
    }
    return text;
}

std::string formatNumber(const std::optional<double> &value, int decimals)
{
    if (!value || !std::isfinite(*value)) {
        return "-";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, *value);
    return buffer;
}

std::string shownName(std::string_view name, const MetricInfo &info)
{
    constexpr std::string_view kSeconds = "_s";
    const bool inSeconds =
        name.size() > kSeconds.size() && name.substr(name.size() - kSeconds.size()) == kSeconds;
    if (inSeconds && info.unit == "s" && info.displayUnit != "s") {
        name.remove_suffix(kSeconds.size());
    }
    return std::string(name);
}

} // namespace rtsurvey
