// A file that appears under its name only once it is complete: written to a temporary file in
// the same directory and renamed over the target on commit, removed if never committed.
#pragma once

#include <cstdio>
#include <string>

namespace bode {

class OutputFile {
public:
    // Throws std::runtime_error when the temporary file cannot be created.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }

    // Flushes, closes and renames; throws std::runtime_error (and leaves nothing) on failure.
    void commit();

private:
    void discard();

    std::string path_;
    std::string temp_path_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

}  // namespace bode
