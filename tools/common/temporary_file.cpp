// Temporary files with unpredictable names, their publication, and their removal on SIGINT,
// SIGTERM and SIGHUP; see temporary_file.h.
#include "temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

namespace host_files {
namespace {

// The paths the signal handler removes. A slot's path is only written while the slot is Claimed
// and only read while it is Live or Removing, so the handler, which may run in any thread at any
// moment, reads no path half written; it takes a slot by moving it from Live to Removing.
enum SlotState : int { Free, Claimed, Live, Removing };
struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
Slot slots[TemporaryFile::MAX_ALIVE];

extern "C" void remove_temporaries_and_die(int signal_number) {
    const int saved = errno;
    for (Slot& slot : slots) {
        int live = Live;
        if (slot.state.compare_exchange_strong(live, Removing)) ::unlink(slot.path);
    }
    errno = saved;
    // SA_RESETHAND gave the signal its default action back, and it is blocked while the handler
    // runs: raised again, it ends the program as soon as the handler returns, with its usual status.
    ::raise(signal_number);
}

// Once per program; a signal that is ignored (nohup) or has a handler of its own is left as it is.
void install_handlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        if (::sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = remove_temporaries_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND);  // 0x80000000 in the headers, an unsigned literal
        ::sigaction(signal_number, &action, nullptr);
    }
}

int claim_slot(const std::string& path) {
    for (int i = 0; i < TemporaryFile::MAX_ALIVE; ++i) {
        int free = Free;
        if (!slots[i].state.compare_exchange_strong(free, Claimed)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(Live);
        return i;
    }
    return -1;
}

// A slot the handler has taken stays taken: the program is ending.
void release_slot(int slot) {
    if (slot < 0) return;
    int live = Live;
    slots[slot].state.compare_exchange_strong(live, Free);
}

std::string random_hex() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != ssize_t(sizeof bits)) {
        std::random_device device;
        bits = (uint64_t(device()) << 32) ^ device();
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

}  // namespace

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(other.fd_), stream_(other.stream_), path_(std::move(other.path_)), slot_(other.slot_) {
    other.fd_ = -1;
    other.stream_ = nullptr;
    other.path_.clear();
    other.slot_ = -1;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        std::swap(fd_, other.fd_);
        std::swap(stream_, other.stream_);
        std::swap(path_, other.path_);
        std::swap(slot_, other.slot_);
    }
    return *this;
}

bool TemporaryFile::create(const std::string& folder, const std::string& name, std::string& error) {
    discard();
    install_handlers();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/." + name + "." + random_hex() + ".part";
        if (path.size() >= PATH_MAX) {
            error = "the path " + path + " is too long";
            return false;
        }
        // In the list before the file exists: no moment in which a signal would leave it behind.
        const int slot = claim_slot(path);
        if (slot < 0) {
            error = "more than " + std::to_string(MAX_ALIVE) + " files are being written at once";
            return false;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            slot_ = slot;
            return true;
        }
        const int why = errno;
        release_slot(slot);
        if (why != EEXIST) {
            error = "cannot create a file in " + folder + ": " + std::strerror(why);
            return false;
        }
    }
    error = "cannot create a file in " + folder + ": every name tried exists";
    return false;
}

std::FILE* TemporaryFile::stream() {
    if (!stream_ && fd_ >= 0) stream_ = ::fdopen(fd_, "wb");
    return stream_;
}

bool TemporaryFile::close_file(std::string& error) {
    int why = 0;
    auto note = [&why](bool ok) {
        if (!ok && why == 0) why = errno ? errno : EIO;
        return ok;
    };
    bool ok = true;
    if (stream_) {
        // A write that failed before left its reason in errno, which later calls that succeed do
        // not clear.
        ok = note(std::fflush(stream_) == 0 && !std::ferror(stream_));
        ok = note(::fsync(fd_) == 0) && ok;
        ok = note(std::fclose(stream_) == 0) && ok;
    } else {
        ok = note(::fsync(fd_) == 0);
        ok = note(::close(fd_) == 0) && ok;
    }
    stream_ = nullptr;
    fd_ = -1;
    if (!ok) error = std::string("a write failed: ") + std::strerror(why);
    return ok;
}

bool TemporaryFile::publish(const std::string& target, Publish how, std::string& error) {
    if (fd_ < 0) {
        error = "no file is being written";
        return false;
    }
    std::string why;
    bool ok = close_file(why);
    if (ok && how == Publish::Replace) {
        ok = ::rename(path_.c_str(), target.c_str()) == 0;
        if (!ok) why = std::strerror(errno);
    } else if (ok) {
        ok = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without the flag: a new link fails on any entry of the name just as well.
        if (!ok && (errno == EINVAL || errno == ENOSYS) && ::link(path_.c_str(), target.c_str()) == 0) {
            ::unlink(path_.c_str());
            ok = true;
        }
        if (!ok) why = errno == EEXIST ? "the name is taken" : std::strerror(errno);
    }
    if (!ok) {
        error = why;
        discard();
        return false;
    }
    release_slot(slot_);
    slot_ = -1;
    path_.clear();
    return true;
}

void TemporaryFile::discard() {
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    release_slot(slot_);
    slot_ = -1;
}

}  // namespace host_files
