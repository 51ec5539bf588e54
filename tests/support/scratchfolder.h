// SPDX-License-Identifier: MIT
// A scratch folder for one test: made under /tmp with a name of its own, and removed
// with everything in it when the test is done, whether it passed or not.
#ifndef RTC_TESTS_SCRATCHFOLDER_H
#define RTC_TESTS_SCRATCHFOLDER_H

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class ScratchFolder {
public:
    // prefix names the test in the folder's name, for whoever finds one left behind.
    explicit ScratchFolder(std::string_view prefix = "rtc-test")
    {
        std::string pattern = "/tmp/" + std::string(prefix) + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp(\"" + pattern + "\"): " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ScratchFolder(ScratchFolder &&) = delete;
    ScratchFolder &operator=(ScratchFolder &&) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
    // The path of a file in the folder, as text.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace testsupport

#endif
