// SPDX-License-Identifier: MIT
// The check that a command's outputs are files of their own, none of them an input.
#include "distinctfiles.h"

#include "terminaltext.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace rtsurvey {

namespace {

namespace fs = std::filesystem;

// What makes two paths one file.
struct FileIdentity {
    fs::path resolved; // absolute, folders and links resolved as far as they exist
    std::optional<std::pair<dev_t, ino_t>> inode; // where the file is there
    bool device = false;                          // a character device, written in place
};

FileIdentity identityOf(const std::string &path)
{
    FileIdentity identity;
    std::error_code error;
    // The error_code overloads report failure instead of throwing, and each step has a fallback:
    // the path as given, then a purely textual clean-up. An output that does not exist yet
    // therefore still gets a path to compare.
    const fs::path absolute = fs::absolute(path, error);
    identity.resolved = error ? fs::path(path) : absolute;
    const fs::path resolved = fs::weakly_canonical(identity.resolved, error);
    identity.resolved = error ? identity.resolved.lexically_normal() : resolved;
    struct stat info {};
    // stat follows links, so a symlink gets its target's inode and device flag. When it fails,
    // inode stays empty and the path alone decides.
    if (stat(path.c_str(), &info) == 0) {
        identity.inode = std::make_pair(info.st_dev, info.st_ino);
        identity.device = S_ISCHR(info.st_mode);
    }
    return identity;
}

bool oneFile(const FileIdentity &a, const FileIdentity &b)
{
    if (a.device || b.device) {
        return false;
    }
    // The a.inode test is needed because two empty optionals compare equal: without it, any two
    // files not there yet would count as one.
    return a.resolved == b.resolved || (a.inode && a.inode == b.inode);
}

std::string shown(const NamedFile &file)
{
    return file.name + " \"" + terminalText(*file.path) + "\"";
}

} // namespace

void checkDistinctFiles(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs)
{
    // Holds pointers into outputs, which outlives the call. Each output is compared only with
    // earlier ones, so a pair is tested once and the message names them in the order given.
    std::vector<std::pair<const NamedFile *, FileIdentity>> seen;
    for (const NamedFile &output : outputs) {
        if (!output.path) {
            continue;
        }
        if (*output.path == "-") {
            for (const auto &[earlier, identity] : seen) {
                if (*earlier->path == "-") {
                    throw UsageError(earlier->name + " - and " + output.name +
                                     " - cannot both be standard output");
                }
            }
            // Kept with an empty identity so that a second "-" is found. The file comparison below
            // skips such entries by their path.
            seen.emplace_back(&output, FileIdentity{});
            continue;
        }
        const FileIdentity identity = identityOf(*output.path);
        for (const auto &[earlier, known] : seen) {
            if (*earlier->path != "-" && oneFile(known, identity)) {
                throw UsageError(shown(*earlier) + " and " + shown(output) +
                                 " are one file: give each output a file of its own");
            }
        }
        for (const NamedFile &input : inputs) {
            // An input read from "-" has no file to overwrite, so it is passed over, as is one
            // without a path.
            if (input.path && *input.path != "-" && oneFile(identityOf(*input.path), identity)) {
                throw UsageError(shown(output) + " is " + shown(input) +
                                 ", which is read: an output never overwrites an input");
            }
        }
        seen.emplace_back(&output, identity);
    }
}

std::vector<NamedFile> namedInputs(const std::vector<std::string> &files, const std::string &name)
{
    std::vector<NamedFile> inputs;
    inputs.reserve(files.size());
    for (const std::string &file : files) {
        inputs.push_back({name, file});
    }
    return inputs;
}

} // namespace rtsurvey
