// The instrument's disk as a host folder: 8.3 directory names mapped to NAME.EXT inside it,
// files written to a temporary and given their name on close (never over an existing entry),
// and faults on demand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temporary_file.h"

namespace ds203 {

// One fault of --fail: "open", "close", "sector:K" (the K-th sector of a file, from 1),
// "full:N" (every sector after the first N), each optionally "@M": only for the M-th file opened
// for writing (from 1); without it the fault applies to every file, and "full:N" counts the
// sectors of the whole run. Comma-joined.
struct DiskFault {
    enum Kind { Open, Close, Sector, Full } kind;
    uint64_t n = 0;  // K or N
    uint64_t file = 0;  // M, 0 for every file
};
std::optional<std::vector<DiskFault>> parse_faults(const std::string& plan, std::string& error);

// The host name of an 11-byte directory name, "NAME.EXT" or "NAME"; nothing when a byte lies
// outside the 8.3 set (A-Z 0-9 ! # $ % & ' ( ) - @ ^ _ ` { } ~, space only as trailing padding)
// or the name part is empty.
std::optional<std::string> host_name(const uint8_t name[11]);

class Disk {
public:
    // The folder must exist (make_disk_folder creates it).
    Disk(std::string folder, std::vector<DiskFault> faults, std::FILE* report);
    ~Disk();
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    static bool make_folder(const std::string& folder, std::string& error);

    // The BIOS's results: 0 for success, non-zero for failure. `note` says what happened.
    uint8_t open_read(const uint8_t name[11], std::string& note);
    uint8_t open_write(const uint8_t name[11], uint32_t& handle, std::string& note);
    uint8_t write_sector(uint32_t handle, const uint8_t* sector, std::string& note);
    uint8_t close(uint32_t handle, uint32_t length, std::string& note);

    const std::string& folder() const { return folder_; }

private:
    struct OpenFile {
        std::string name;                     // host name
        host_files::TemporaryFile temporary;  // the file being written
        uint64_t ordinal = 0;                 // 1 for the first file opened for writing
        uint64_t sectors = 0;
        bool failed = false;
    };
    bool fault(DiskFault::Kind kind, const OpenFile* file, uint64_t ordinal) const;
    void say(const std::string& line);

    std::string folder_;
    std::vector<DiskFault> faults_;
    std::FILE* report_;
    std::map<uint32_t, OpenFile> open_;
    uint32_t next_handle_ = 1;
    uint64_t opened_ = 0;
    uint64_t run_sectors_ = 0;
};

}  // namespace ds203
