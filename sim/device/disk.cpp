// Disk files in a host folder, with the 8.3 name check and the fault plan.
#include "disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ds203 {
namespace {

// Lower case is refused, as are the dot, the slash and the space. The test for 0 is needed because
// strchr also finds the string's terminator, so a zero byte would otherwise pass.
bool allowed_83(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// The part of a directory name of `size` bytes: allowed characters then only spaces.
std::optional<std::string> part(const uint8_t* bytes, size_t size) {
    std::string out;
    size_t i = 0;
    // Stops at the first space or after `size` bytes; a part of nothing but spaces gives an empty
    // string, which host_name() judges.
    for (; i < size && bytes[i] != ' '; ++i) {
        if (!allowed_83(bytes[i])) return std::nullopt;
        out += char(bytes[i]);
    }
    // Whatever follows the first space must be padding: "AB      " gives "AB", while "AB C    " is
    // refused.
    for (; i < size; ++i)
        if (bytes[i] != ' ') return std::nullopt;
    return out;
}

// Digits only, so signs and blanks are refused. The limit of 12 digits keeps strtoull from
// overflowing. `out` is set even when the value is below `minimum`, so it counts only when the
// result is true.
bool parse_count(const std::string& text, uint64_t minimum, uint64_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return out >= minimum;
}

}  // namespace

// Splits the plan at commas and each item into kind, argument and file number: "sector:3@2,close"
// gives a Sector fault with n 3 for file 2, then a Close fault for every file. An empty plan is
// valid and has no faults, but an empty item, as after a trailing comma, is an error. The first
// bad item ends the parse.
std::optional<std::vector<DiskFault>> parse_faults(const std::string& plan, std::string& error) {
    std::vector<DiskFault> faults;
    if (plan.empty()) return faults;
    size_t begin = 0;
    for (;;) {
        const size_t comma = plan.find(',', begin);
        const std::string item = plan.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        std::string body = item;
        // File 0 means that no @M was given; fault() then applies the entry to every file. Since
        // @M must be at least 1, no plan can spell that value.
        DiskFault f{DiskFault::Open, 0, 0};
        const size_t at = item.find('@');
        if (at != std::string::npos) {
            body = item.substr(0, at);
            if (!parse_count(item.substr(at + 1), 1, f.file)) {
                error = "disk fault \"" + item + "\": @M needs a file number M of 1 or more";
                return std::nullopt;
            }
        }
        const size_t colon = body.find(':');
        const std::string kind = body.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : body.substr(colon + 1);
        // Kept apart from `arg` so that "open:" with nothing after the colon is refused instead of
        // passing as "open".
        const bool has_arg = colon != std::string::npos;
        if (kind == "open" && !has_arg) {
            f.kind = DiskFault::Open;
        } else if (kind == "close" && !has_arg) {
            f.kind = DiskFault::Close;
        } else if (kind == "sector" && has_arg) {
            f.kind = DiskFault::Sector;
            if (!parse_count(arg, 1, f.n)) {
                error = "disk fault \"" + item + "\": sector:K needs a sector number K of 1 or more";
                return std::nullopt;
            }
        } else if (kind == "full" && has_arg) {
            f.kind = DiskFault::Full;
            // Zero is allowed here, unlike for a sector number: full:0 is a disk that refuses its
            // first sector.
            if (!parse_count(arg, 0, f.n)) {
                error = "disk fault \"" + item + "\": full:N needs a sector count N";
                return std::nullopt;
            }
        } else {
            error = "unknown disk fault \"" + item + "\" (open, close, sector:K, full:N, each optionally @M)";
            return std::nullopt;
        }
        faults.push_back(f);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return faults;
}

// Joins the 8 name bytes and 3 extension bytes: "DATA1   CSV" becomes "DATA1.CSV", and a blank
// extension leaves out the dot. As neither part can hold a slash or a dot, the result always names
// an entry directly in the disk folder.
std::optional<std::string> host_name(const uint8_t name[11]) {
    const auto base = part(name, 8);
    const auto ext = part(name + 8, 3);
    if (!base || !ext || base->empty()) return std::nullopt;
    return ext->empty() ? *base : *base + "." + *ext;
}

Disk::Disk(std::string folder, std::vector<DiskFault> faults, std::FILE* report)
    : folder_(std::move(folder)), faults_(std::move(faults)), report_(report) {}

// Files never closed leave nothing behind: their temporaries go with them.
Disk::~Disk() = default;

// A folder that already exists is accepted. The second test catches a path that exists as
// something else, for which `ec` may hold no error to report.
bool Disk::make_folder(const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        error = "cannot use the disk folder \"" + folder + "\": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    return true;
}

void Disk::say(const std::string& line) {
    if (report_) {
        std::fprintf(report_, "disk: %s\n", line.c_str());
        std::fflush(report_);
    }
}

// The first matching entry of the plan decides. `file` may be null only for an Open fault, which
// is asked about before there is an OpenFile; that is why the ordinal comes separately.
bool Disk::fault(DiskFault::Kind kind, const OpenFile* file, uint64_t ordinal) const {
    for (const DiskFault& f : faults_) {
        if (f.kind != kind || (f.file != 0 && f.file != ordinal)) continue;
        switch (kind) {
            case DiskFault::Open:
            case DiskFault::Close: return true;
            case DiskFault::Sector:
                // `sectors` counts those already written, so with sector:3 the write that finds 2
                // there fails.
                if (file->sectors + 1 == f.n) return true;
                break;
            case DiskFault::Full:
                // Without @M the limit is on the sectors of all files in the run, with it on that
                // file's own. Under full:4, after a first file of 3 sectors, a second file gets
                // one sector and fails at its next.
                if ((f.file == 0 ? run_sectors_ : file->sectors) >= f.n) return true;
                break;
        }
    }
    return false;
}


// Only tests whether the name is taken: 0 means it exists, and nothing is opened nor any handle
// given.
uint8_t Disk::open_read(const uint8_t name[11], std::string& note) {
    const auto host = host_name(name);
    if (!host) {
        note = "not an 8.3 name";
        return 1;
    }
    // Any entry takes the name, as a file would: a folder, a FIFO, a link (even a dangling one)
    // can no more be written over than a file.
    struct stat st;
    const std::string path = folder_ + "/" + *host;
    if (::lstat(path.c_str(), &st) != 0) {
        note = *host + " not found";
        return 1;
    }
    note = *host + (S_ISREG(st.st_mode) ? " exists" : " exists (not a file)");
    return 0;
}

uint8_t Disk::open_write(const uint8_t name[11], uint32_t& handle, std::string& note) {
    // Counted before any check, so a refused open uses up a number too: after one bad name, the
    // next call is file 2 to @M.
    const uint64_t ordinal = ++opened_;
    const auto host = host_name(name);
    if (!host) {
        note = "not an 8.3 name";
        return 1;
    }
    if (fault(DiskFault::Open, nullptr, ordinal)) {
        note = *host + " refused (fault open)";
        say("open of " + *host + " refused (--fail open)");
        return 1;
    }
    OpenFile file;
    file.name = *host;
    file.ordinal = ordinal;
    std::string why;
    if (!file.temporary.create(folder_, *host, why)) {
        note = *host + ": " + why;
        say("open of " + *host + " failed: " + why);
        return 1;
    }
    // Reached only on success: a failed open leaves the caller's `handle` untouched and uses up no
    // handle number.
    handle = next_handle_++;
    note = *host + " created, handle " + std::to_string(handle);
    open_.emplace(handle, std::move(file));
    return 0;
}

uint8_t Disk::write_sector(uint32_t handle, const uint8_t* sector, std::string& note) {
    auto it = open_.find(handle);
    if (it == open_.end() || it->second.failed) {
        note = "no file open under handle " + std::to_string(handle);
        return 1;
    }
    OpenFile& file = it->second;
    const uint64_t number = file.sectors + 1;
    // Asked separately from the full disk so that the messages can tell them apart; when both
    // apply, the sector fault is the one named.
    const bool sector_fault = fault(DiskFault::Sector, &file, file.ordinal);
    // A file with a failed sector can only fail its close (which the firmware may never call):
    // its temporary goes at once, and holds no descriptor and no place meanwhile.
    if (sector_fault || fault(DiskFault::Full, &file, file.ordinal)) {
        // The entry stays in open_ so that close() can still report the failure; until then
        // further writes to the handle are turned away above.
        file.failed = true;
        file.temporary.discard();
        note = file.name + " sector " + std::to_string(number) + (sector_fault ? " failed (fault sector)" : " failed: disk full");
        say("sector " + std::to_string(number) + " of " + file.name +
            (sector_fault ? " refused (--fail sector)" : " refused: disk full (--fail full)"));
        return 1;
    }
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from `done` until all 512 are
    // out; an interrupted call is simply repeated.
    while (done < 512) {
        const ssize_t n = ::write(file.temporary.fd(), sector + done, 512 - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so it is reported as an I/O error.
            const std::string why = std::strerror(n < 0 ? errno : EIO);
            file.failed = true;
            file.temporary.discard();
            note = file.name + ": " + why;
            say("sector " + std::to_string(number) + " of " + file.name + " failed: " + why);
            return 1;
        }
        done += size_t(n);
    }
    // Both counts move only after a complete sector, so a failed one counts neither towards
    // sector:K nor towards full:N.
    ++file.sectors;
    ++run_sectors_;
    note = file.name + " sector " + std::to_string(number);
    return 0;
}

uint8_t Disk::close(uint32_t handle, uint32_t length, std::string& note) {
    auto it = open_.find(handle);
    if (it == open_.end()) {
        note = "no file open under handle " + std::to_string(handle);
        return 1;
    }
    // Moved out before the erase, which destroys the map's entry. The handle is thus used up
    // whatever the outcome, and on each failing return below the temporary goes with this local.
    OpenFile file = std::move(it->second);
    open_.erase(it);
    if (file.failed) {
        note = file.name + " not completed: a sector failed";
        return 1;
    }
    if (fault(DiskFault::Close, &file, file.ordinal)) {
        note = file.name + " close refused (fault close)";
        say("close of " + file.name + " refused (--fail close)");
        return 1;
    }
    // The close sets the length recorded for the file, as the directory entry would. The file
    // then takes its name only if nothing has it meanwhile (another run on the same folder, a
    // user): the close fails then, and what has the name stays as it is.
    std::string why;
    // Sectors are whole, so the file is usually longer than its contents: 700 bytes arrive as two
    // sectors, 1024 bytes, and are cut back to 700. A `length` beyond what was written extends the
    // file with zeros.
    bool written = ::ftruncate(file.temporary.fd(), off_t(length)) == 0;
    if (!written)
        why = std::strerror(errno);
    else
        written = file.temporary.publish(folder_ + "/" + file.name, host_files::TemporaryFile::Publish::KeepExisting, why);
    if (!written) {
        note = file.name + ": " + why;
        say(file.name + " not written: " + why);
        return 1;
    }
    note = file.name + " closed, " + std::to_string(length) + " bytes";
    say(file.name + " written, " + std::to_string(length) + " bytes");
    return 0;
}

}  // namespace ds203
