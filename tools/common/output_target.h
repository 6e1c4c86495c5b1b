// An output file named on a command line (or a program's own default path): opened before the
// work starts, so that a bad path is found at once; written through a temporary beside it and put
// in its place at the end, so that a failed write leaves the earlier file as it was. A device or
// a FIFO (/dev/stdout, a pipe) is written directly.
#pragma once

#include <cstdio>
#include <string>

#include "temporary_file.h"

namespace host_files {

class OutputTarget {
public:
    // Follow: the path is the user's, and a link names the file to replace. Replace: the path is
    // the program's own; a link there is replaced, never followed, and only a file or a link may
    // have the name.
    enum class Links { Follow, Replace };

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget();

    // False, with `error`, for a folder, a path whose folder cannot take a new file, or a device
    // that cannot be opened.
    bool open(const std::string& path, Links links, std::string& error);
    bool is_open() const { return direct_ || temporary_.is_open(); }
    std::FILE* stream() { return direct_ ? direct_ : temporary_.stream(); }

    // Flushes and checks every write, then puts the file in place. False, with `error`, when any
    // write failed; the earlier file then stays.
    bool commit(std::string& error);

private:
    std::string target_;
    TemporaryFile temporary_;
    std::FILE* direct_ = nullptr;
};

}  // namespace host_files
