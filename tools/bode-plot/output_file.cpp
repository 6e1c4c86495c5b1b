// Write-then-rename output; see output_file.h.
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace bode {

namespace {

std::runtime_error system_error(const std::string& what, const std::string& path) {
    return std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    std::filesystem::path target(path_);
    std::filesystem::path dir = target.parent_path();
    std::string pattern = (dir.empty() ? std::string(".") : dir.string()) + "/.bode-plot-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw system_error("cannot create a file in that directory", path_);
    temp_path_ = name.data();

    // mkstemp makes the file private; give it the permissions a newly created file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        int saved = errno;
        close(fd);
        unlink(temp_path_.c_str());
        errno = saved;
        throw system_error("cannot write", path_);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
}

void OutputFile::commit() {
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok) {
        auto error = system_error("cannot write", path_);
        discard();
        throw error;
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        auto error = system_error("cannot replace", path_);
        discard();
        throw error;
    }
    committed_ = true;
}

}  // namespace bode
