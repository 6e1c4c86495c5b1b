// A file that appears under its name only when complete: written to a temporary file in the
// same directory and renamed over the target on commit, removed if never committed (also when
// SIGINT, SIGTERM or SIGHUP ends the program first).
#pragma once

#include <cstdio>
#include <string>

#include "output_target.h"

namespace bode {

class OutputFile {
public:
    // Throws std::runtime_error when the temporary file cannot be created.
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return file_.stream(); }

    // Flushes, closes and renames; throws std::runtime_error (and leaves nothing) on failure.
    void commit();

private:
    std::string path_;
    host_files::OutputTarget file_;
};

}  // namespace bode
