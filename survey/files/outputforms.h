// SPDX-License-Identifier: MIT
// The pieces every command's output is made of: a file that appears whole or not at
// all, JSON text that is always valid, CSV fields quoted once, aligned text tables.
#ifndef RTC_SURVEY_OUTPUTFORMS_H
#define RTC_SURVEY_OUTPUTFORMS_H

#include "interruption.h"
#include "model.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtsurvey {

// An output named on the command line: "-" is standard output; any other path is
// tried at once with a temporary file in the same folder (so an unwritable path is
// found before a long survey starts, and nothing is left there meanwhile), written
// through a temporary file made when the first text is written, and renamed over
// the path by commit(). If the
// object goes away uncommitted, the temporary file is removed and the path is left
// as it was; an immediate stop (a second stop signal) removes it too. Any other
// existing path that is not a plain file (/dev/null, a named pipe) is opened and
// written in place instead, and stays what it is (a socket cannot be opened: an
// error). Errors throw std::runtime_error naming the call, the path and errno.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&other) = delete;

    bool isStandardOutput() const { return path_ == "-"; }
    const std::string &path() const { return path_; }
    // The folder of its temporary file; empty where it is written in place (standard
    // output, a device).
    std::string temporaryFolder() const;
    // Writes all of text; throws on a failed write.
    void write(std::string_view text);
    // Flushes, syncs and renames the temporary file over the path.
    void commit();

private:
    // The name a failure is told with: the temporary file's, or the path's where there
    // is none.
    std::string shownName() const;
    // Makes the temporary file from pattern_ and opens it.
    void openTemporary();
    // The temporary file made, if it is not yet.
    void openIfPending();

    std::string path_;
    std::string pattern_;   // the temporary file's mkstemp pattern; empty where there is none
    std::string temporary_; // empty for standard output and for a path written in place
    std::optional<interruption::RegisteredTemporaryFile> registered_; // while temporary_ exists
    std::FILE *file_ = nullptr;
    bool committed_ = false;
};

// Gives each closed standard stream (0, 1, 2) a stand-in, /dev/null opened read-only,
// so that no file opened later takes its number: a write to a closed standard output
// then fails (EBADF) instead of landing in another file. Call once, first thing.
void holdStandardStreams();

// JSON text laid out as laidOut (jsonlayout.h) lays it out, two spaces a level and an
// array of numbers on one line, ending with a newline. Bytes that are not UTF-8 are
// replaced by U+FFFD; numbers that are not finite are written as null.
std::string dumpJson(const nlohmann::json &document);

// One CSV field as RFC 4180 wants it: quoted when it holds a comma, a quote, CR or
// LF (or leading or trailing blanks), with quotes doubled.
std::string csvField(std::string_view text);
// One CSV record of those fields, ended by CRLF as RFC 4180 says.
std::string csvRecord(const std::vector<std::string> &fields);

enum class Align { Left, Right };
// The rows as a table with columns padded to their widest cell (counted in UTF-8
// characters), two blanks apart; the first row is the heading. align gives each
// column's alignment (missing ones are left-aligned). No trailing blanks.
std::string formatColumns(const std::vector<std::vector<std::string>> &rows,
                          const std::vector<Align> &align);

// A number for a person: null as "-", otherwise with the given decimals.
std::string formatNumber(const std::optional<double> &value, int decimals);

// A metric's name as a table shows it over its display unit: the "_s" of a name in
// seconds dropped where it is shown in another unit (latency_max_s in µs is shown as
// latency_max), so that no row's name says one unit and its column another.
std::string shownName(std::string_view name, const MetricInfo &info);

} // namespace rtsurvey

#endif
