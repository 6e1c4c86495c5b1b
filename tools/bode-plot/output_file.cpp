// Write-then-rename output; see output_file.h.
#include "output_file.h"

#include <stdexcept>

namespace bode {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    std::string error;
    // The messages use path_ because path has been moved from. When open fails without setting
    // error, "cannot write" stands in as the reason.
    if (!file_.open(path_, host_files::OutputTarget::Links::Follow, error) || !file_.stream())
        throw std::runtime_error(path_ + ": " + (error.empty() ? "cannot write" : error));
}

void OutputFile::commit() {
    std::string error;
    if (!file_.commit(error)) throw std::runtime_error(path_ + ": " + error);
}

}  // namespace bode
