// A file that appears under its name only when complete: written under an unpredictable name
// beside its target, then published, with or without replacing what has the name; removed again
// when SIGINT, SIGTERM or SIGHUP ends the program before that. Shared by ds203-sim and bode-plot.
#pragma once

#include <cstdio>
#include <string>

namespace host_files {

class TemporaryFile {
public:
    // Temporaries alive at once in one program; a create beyond them fails.
    static constexpr int MAX_ALIVE = 64;

    TemporaryFile() = default;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    // Creates "FOLDER/.NAME.<16 random hex digits>.part", never over an existing entry, with the
    // permissions of any new file. False, with `error`, when it cannot.
    bool create(const std::string& folder, const std::string& name, std::string& error);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A stream on the file, owned by this object (made on the first call).
    std::FILE* stream();
    const std::string& path() const { return path_; }

    enum class Publish { KeepExisting, Replace };
    // Writes the file to the disk, closes it and gives it the name `target` in the same folder.
    // KeepExisting fails, leaving everything as it was, when any entry (a file, a folder, a link,
    // even a dangling one) has that name; Replace puts the file in the place of a file or of a
    // link (never followed). On failure the temporary is gone and `error` says why.
    bool publish(const std::string& target, Publish how, std::string& error);

    // Closes and removes the file, if there is one.
    void discard();

private:
    bool close_file(std::string& error);

    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::string path_;
    int slot_ = -1;  // in the list that the signal handler removes
};

}  // namespace host_files
