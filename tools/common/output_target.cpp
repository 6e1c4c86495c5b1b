// Outputs through a temporary, or straight into a device; see output_target.h.
#include "output_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace host_files {

// Gives the caller one stream for a path and finishes it later. When links are followed, open
// writes an existing target that is not a regular file directly through direct_; otherwise it
// creates temporary_ in the target's folder. commit tells the two routes apart by whether direct_
// is null, and the destructor closes a direct_ that was not committed.
OutputTarget::~OutputTarget() {
    if (direct_) std::fclose(direct_);
}

bool OutputTarget::open(const std::string& path, Links links, std::string& error) {
    const bool follow = links == Links::Follow;
    target_ = path;
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "it is a folder";
            return false;
        }
        if (!follow && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            error = "it is neither a file nor a link";
            return false;
        }
        if (follow && !S_ISREG(st.st_mode)) {
            direct_ = std::fopen(path.c_str(), "w");
            if (!direct_) error = std::strerror(errno);
            return direct_ != nullptr;
        }
        // The file that the link names is the one replaced, in its own folder.
        if (follow) {
            char real[PATH_MAX];
            if (::realpath(path.c_str(), real)) target_ = real;
        }
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    const std::filesystem::path target(target_);
    // A bare name such as out.csv has an empty parent path, which stands for the current folder.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    return temporary_.create(folder, target.filename().string(), error);
}

bool OutputTarget::commit(std::string& error) {
    if (!direct_) return temporary_.publish(target_, TemporaryFile::Publish::Replace, error);
    int why = 0;
    if (std::fflush(direct_) != 0 || std::ferror(direct_)) why = errno ? errno : EIO;
    // Runs even after a failed flush, so the stream is released, but the first failure's reason is
    // kept.
    if (std::fclose(direct_) != 0 && why == 0) why = errno ? errno : EIO;
    direct_ = nullptr;
    if (why != 0) error = std::string("a write failed: ") + std::strerror(why);
    return why == 0;
}

}  // namespace host_files
