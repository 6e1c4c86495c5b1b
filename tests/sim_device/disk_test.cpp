// The disk: 8.3 names mapped into the folder (and names that try to leave it refused), files
// written through the BIOS calls, and each fault of the fault plan losing no earlier file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "disk.h"
#include "harness.h"

using namespace ds203;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> name11(const std::string& s) {
    std::vector<uint8_t> n(11, ' ');
    for (size_t i = 0; i < s.size() && i < 11; ++i) n[i] = uint8_t(s[i]);
    return n;
}

std::string fresh_folder(const std::string& leaf) {
    const fs::path p = fs::path(testing::TempDir()) / "disk-tests" / leaf / "disk";
    fs::remove_all(p.parent_path());
    fs::create_directories(p);
    return p.string();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes a file through the BIOS entries as the firmware's writer does; returns each call's result.
struct FileCalls {
    uint8_t open, close;
    std::vector<uint8_t> sectors;
};
FileCalls write_file(simtest::Bench& b, const std::string& name, const std::vector<std::string>& sectors, uint32_t length) {
    constexpr uint32_t BUF = 0x20005000, NAME = 0x20005300, CLUSTER = 0x20005310, DIR = 0x20005318;
    const auto n = name11(name);
    b.ram.write(NAME, n.data(), 11);
    FileCalls r{};
    r.open = uint8_t(b.call(SLOT_OPEN_FILE_WR, {BUF, NAME, CLUSTER, DIR}).r0);
    for (const std::string& s : sectors) {
        std::string sector = s;
        sector.resize(512, ' ');
        b.ram.write(BUF, sector.data(), 512);
        r.sectors.push_back(uint8_t(b.call(SLOT_PROG_FILE_SEC, {BUF, CLUSTER}).r0));
    }
    r.close = uint8_t(b.call(SLOT_CLOSE_FILE, {BUF, length, CLUSTER, DIR}).r0);
    return r;
}

uint8_t exists(simtest::Bench& b, const std::string& name) {
    constexpr uint32_t BUF = 0x20005000, NAME = 0x20005300, CLUSTER = 0x20005310, DIR = 0x20005318;
    const auto n = name11(name);
    b.ram.write(NAME, n.data(), 11);
    return uint8_t(b.call(SLOT_OPEN_FILE_RD, {BUF, NAME, CLUSTER, DIR}).r0);
}

struct DiskBench : simtest::Bench {
    explicit DiskBench(const std::string& leaf, const std::string& fail = "") : Bench("through") {
        options.disk_dir = fresh_folder(leaf);
        options.fail = fail;
        std::string error;
        dev = make_device(options, error);
        EXPECT_TRUE(dev) << error;
    }
    fs::path folder() const { return options.disk_dir; }
};

}  // namespace

TEST(DiskNames, DirectoryNamesMapToHostNamesOrAreRefused) {
    struct Case {
        std::string name11;
        const char* host;  // nullptr: refused
    };
    const Case cases[] = {
        {"FREQ000 CSV", "FREQ000.CSV"},
        {"README     ", "README"},
        {"AB      C  ", "AB.C"},
        {"ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"!#$%&'()-@^", "!#$%&'().-@^"},
        {"_`{}~   ~~~", "_`{}~.~~~"},
        {"../X       ", nullptr},
        {"..        X", nullptr},
        {"/ETC      X", nullptr},
        {"A/B        ", nullptr},
        {"A\\B        ", nullptr},
        {"freq000 csv", nullptr},
        {"A B        ", nullptr},  // a space inside the name, not as padding
        {"        CSV", nullptr},  // no name part
        {"AB.C       ", nullptr},
        {std::string("AB\0       ", 11), nullptr},
        {std::string("AB\xC4       ", 11), nullptr},
    };
    for (const Case& c : cases) {
        const auto n = name11(c.name11);
        const auto host = host_name(n.data());
        if (c.host) {
            ASSERT_TRUE(host) << c.name11;
            EXPECT_EQ(*host, c.host);
        } else {
            EXPECT_FALSE(host) << c.name11 << " gave " << host.value_or("");
        }
    }
}

TEST(DiskFiles, WriteCloseAndFindAFile) {
    DiskBench b("write");
    EXPECT_NE(exists(b, "FREQ000 CSV"), 0);
    const auto r = write_file(b, "FREQ000 CSV", {"first sector", "second"}, 1024);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.sectors, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(r.close, 0);
    const std::string data = slurp(b.folder() / "FREQ000.CSV");
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(data.substr(0, 12), "first sector");
    EXPECT_EQ(data.substr(512, 6), "second");
    EXPECT_EQ(exists(b, "FREQ000 CSV"), 0);
    EXPECT_EQ(listing(b.folder()), std::vector<std::string>{"FREQ000.CSV"});  // no temporary left
}

TEST(DiskFiles, CloseSetsTheLength) {
    DiskBench b("length");
    EXPECT_EQ(write_file(b, "A       TXT", {"abc"}, 3).close, 0);
    EXPECT_EQ(slurp(b.folder() / "A.TXT"), "abc");
    EXPECT_EQ(write_file(b, "EMPTY      ", {}, 0).close, 0);
    EXPECT_EQ(fs::file_size(b.folder() / "EMPTY"), 0u);
}

TEST(DiskFiles, NamesThatLeaveTheFolderTouchNothing) {
    DiskBench b("escape");
    const fs::path outside = b.folder().parent_path();
    for (const char* name : {"../X       ", "..        X", "/ETC       ", "A/B        ", "a          "}) {
        const auto r = write_file(b, name, {"x"}, 512);
        EXPECT_NE(r.open, 0) << name;
        EXPECT_NE(r.sectors[0], 0) << name;
        EXPECT_NE(r.close, 0) << name;
        EXPECT_NE(exists(b, name), 0) << name;
    }
    EXPECT_TRUE(listing(b.folder()).empty());
    EXPECT_EQ(listing(outside), std::vector<std::string>{"disk"});
}

TEST(DiskFiles, TheFolderIsCreatedWhenMissing) {
    const fs::path folder = fs::path(fresh_folder("create")) / "new" / "deeper";
    DeviceOptions o;
    o.disk_dir = folder.string();
    std::string error;
    EXPECT_TRUE(make_device(o, error)) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    o.disk_dir = (folder / "..").string() + "/deeper/../deeper";
    EXPECT_TRUE(make_device(o, error)) << error;
    std::ofstream(folder / "plainfile") << "x";
    o.disk_dir = (folder / "plainfile").string();
    EXPECT_FALSE(make_device(o, error));
    EXPECT_NE(error.find("disk folder"), std::string::npos) << error;
}

TEST(DiskFaults, EachFaultFailsItsCallAndKeepsTheEarlierFile) {
    struct Case {
        const char* fail;
        int failing_file;      // which of three writes of FREQ000.CSV fails (1..3), 0 none
        bool open_fails;
        int failing_sector;    // 1-based within that file, 0 none
        bool close_fails;
    };
    const Case cases[] = {
        {"open@2", 2, true, 0, false},
        {"sector:2@3", 3, false, 2, false},
        {"close@2", 2, false, 0, true},
        {"full:4", 3, false, 1, false},  // files 1 and 2 use the four sectors
        {"full:1@2", 2, false, 2, false},
        {"sector:9", 0, false, 0, false},  // no file has nine sectors
    };
    for (const Case& c : cases) {
        DiskBench b(std::string("fault-") + c.fail, c.fail);
        std::vector<std::string> written;
        for (int file = 1; file <= 3; ++file) {
            const std::string content = "version " + std::to_string(file);
            const std::string name = "FREQ00" + std::to_string(file);
            const auto r = write_file(b, name + " CSV", {content, content}, 1024);
            const bool failing = file == c.failing_file;
            EXPECT_EQ(r.open != 0, failing && c.open_fails) << c.fail << " file " << file;
            for (int s = 1; s <= 2; ++s)
                EXPECT_EQ(r.sectors[size_t(s - 1)] != 0, failing && (c.open_fails || (c.failing_sector > 0 && s >= c.failing_sector)))
                    << c.fail << " file " << file << " sector " << s;
            EXPECT_EQ(r.close != 0, failing) << c.fail << " file " << file;
            // A failed write leaves nothing of its own and every earlier file as it was.
            if (!failing) written.push_back(name + ".CSV");
            EXPECT_EQ(listing(b.folder()), written) << c.fail << " file " << file;
            for (size_t k = 0; k < written.size(); ++k)
                EXPECT_EQ(slurp(b.folder() / written[k]).substr(0, 9), "version " + std::string(1, written[k][6]))
                    << c.fail << " file " << file;
        }
    }
}

TEST(DiskFaults, BadFaultPlansAreClearErrors) {
    struct Case {
        const char* fail;
        const char* says;
    };
    for (const Case& c : {Case{"sector", "unknown disk fault \"sector\""}, Case{"sector:0", "K of 1 or more"},
                          Case{"full:x", "full:N needs"}, Case{"open@0", "@M needs"}, Case{"crash", "unknown disk fault"},
                          Case{"open,,close", "unknown disk fault \"\""}}) {
        std::string error;
        EXPECT_FALSE(parse_faults(c.fail, error)) << c.fail;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.fail << ": " << error;
    }
    std::string error;
    const auto plan = parse_faults("open@2,sector:3,close,full:0@4", error);
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(plan->size(), 4u);
}

TEST(DiskFaults, AFileNeverClosedLeavesNothingBehind) {
    fs::path folder;
    {
        DiskBench b("unclosed");
        folder = b.folder();
        constexpr uint32_t BUF = 0x20005000, NAME = 0x20005300, CLUSTER = 0x20005310, DIR = 0x20005318;
        const auto n = name11("FREQ001 BMP");
        b.ram.write(NAME, n.data(), 11);
        EXPECT_EQ(b.call(SLOT_OPEN_FILE_WR, {BUF, NAME, CLUSTER, DIR}).r0, 0u);
        EXPECT_EQ(b.call(SLOT_PROG_FILE_SEC, {BUF, CLUSTER}).r0, 0u);
        EXPECT_NE(exists(b, "FREQ001 BMP"), 0);  // not there until it is closed
    }
    EXPECT_TRUE(listing(folder).empty());
}

namespace {

// A disk of its own on `folder`, driven through its calls as the BIOS entries drive it; what it
// reports is kept.
struct DirectDisk {
    std::FILE* report = std::tmpfile();
    Disk disk;
    explicit DirectDisk(const std::string& folder, std::vector<DiskFault> faults = {})
        : disk(folder, std::move(faults), report) {}
    ~DirectDisk() { std::fclose(report); }
    uint32_t open(const std::string& name) {
        uint32_t handle = 0;
        std::string note;
        EXPECT_EQ(disk.open_write(name11(name).data(), handle, note), 0) << note;
        return handle;
    }
    uint8_t write(uint32_t handle, const std::string& text) {
        std::string sector = text, note;
        sector.resize(512, ' ');
        return disk.write_sector(handle, reinterpret_cast<const uint8_t*>(sector.data()), note);
    }
    uint8_t close(uint32_t handle) {
        std::string note;
        return disk.close(handle, 512, note);
    }
    bool exists(const std::string& name) {
        std::string note;
        return disk.open_read(name11(name).data(), note) == 0;
    }
    std::string reported() {
        std::fflush(report);
        std::rewind(report);
        std::string text;
        for (int c; (c = std::fgetc(report)) != EOF;) text += char(c);
        return text;
    }
};

// What is in a folder entry, without following a link: its kind and, for a link, its target.
std::string entry(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(p).string();
    if (fs::is_directory(status)) return "folder";
    if (fs::is_fifo(status)) return "fifo";
    if (fs::is_regular_file(status)) return "file: " + slurp(p);
    return "nothing";
}

}  // namespace

// A folder, a FIFO or a link of a name is no free name: the name search moves on, and a write to
// the name fails, says why, and changes nothing (a link is not followed out of the folder).
TEST(DiskFiles, AnyEntryOfANameTakesIt) {
    const fs::path root = fs::path(fresh_folder("entries")).parent_path();
    const fs::path folder = root / "disk", outside = root / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_directory(folder / "FREQ000.CSV");
    ASSERT_EQ(::mkfifo((folder / "FREQ001.CSV").c_str(), 0600), 0);
    fs::create_symlink("no-such-file", folder / "FREQ002.CSV");
    fs::create_symlink(outside, folder / "FREQ003.CSV");
    DirectDisk d(folder.string());
    for (const char* name : {"FREQ000 CSV", "FREQ001 CSV", "FREQ002 CSV", "FREQ003 CSV"}) {
        const fs::path path = folder / host_name(name11(name).data()).value();
        const std::string before = entry(path);
        EXPECT_TRUE(d.exists(name)) << before;
        const uint32_t handle = d.open(name);
        EXPECT_EQ(d.write(handle, "new"), 0);
        EXPECT_NE(d.close(handle), 0) << before;
        EXPECT_EQ(entry(path), before);
    }
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_FALSE(d.exists("FREQ004 CSV"));
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"FREQ000.CSV", "FREQ001.CSV", "FREQ002.CSV", "FREQ003.CSV"}));
    EXPECT_NE(d.reported().find("FREQ002.CSV not written: the name is taken"), std::string::npos) << d.reported();
}

// Two runs on one folder, or a user, take a name while a file of that name is being written: the
// later close fails and what took the name first stays; neither writer touches the other's file.
TEST(DiskFiles, ANameTakenDuringTheSaveFailsTheClose) {
    const std::string folder = fresh_folder("race");
    DirectDisk first(folder), second(folder);
    const uint32_t a = first.open("FREQ000 BMP"), b = second.open("FREQ000 BMP");
    EXPECT_EQ(first.write(a, "first run"), 0);
    EXPECT_EQ(second.write(b, "second run"), 0);
    EXPECT_EQ(listing(folder).size(), 2u);  // one temporary each, under names of their own
    EXPECT_EQ(second.close(b), 0);
    EXPECT_NE(first.close(a), 0);
    EXPECT_EQ(slurp(fs::path(folder) / "FREQ000.BMP").substr(0, 10), "second run");
    EXPECT_NE(first.reported().find("FREQ000.BMP not written: the name is taken"), std::string::npos)
        << first.reported();

    const uint32_t c = first.open("FREQ001 CSV");
    EXPECT_EQ(first.write(c, "simulated"), 0);
    std::ofstream(fs::path(folder) / "FREQ001.CSV") << "the user's";
    EXPECT_NE(first.close(c), 0);
    EXPECT_EQ(slurp(fs::path(folder) / "FREQ001.CSV"), "the user's");
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"FREQ000.BMP", "FREQ001.CSV"}));
}

// A file being written has a name no one can guess and that never becomes a file's name; what
// dead runs left behind is neither taken for a file nor removed.
TEST(DiskFiles, TemporariesAreUnpredictableAndOthersAreLeftAlone) {
    const fs::path folder = fresh_folder("temporaries");
    for (const char* stale : {".FREQ000.CSV.1.part", ".FREQ000.CSV.2.part", ".FREQ000.CSV.0123456789abcdef.part"})
        std::ofstream(folder / stale) << "another run's";
    const std::vector<std::string> before = listing(folder);
    DirectDisk d(folder.string());
    EXPECT_FALSE(d.exists("FREQ000 CSV"));
    const uint32_t handle = d.open("FREQ000 CSV");
    std::vector<std::string> during = listing(folder);
    ASSERT_EQ(during.size(), before.size() + 1);
    std::string temporary;
    for (const std::string& name : during)
        if (std::find(before.begin(), before.end(), name) == before.end()) temporary = name;
    EXPECT_TRUE(std::regex_match(temporary, std::regex(R"(\.FREQ000\.CSV\.[0-9a-f]{16}\.part)"))) << temporary;
    EXPECT_EQ(d.write(handle, "this run's"), 0);
    EXPECT_EQ(d.close(handle), 0);
    std::vector<std::string> after = before;
    after.push_back("FREQ000.CSV");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(listing(folder), after);
    for (const std::string& stale : before) EXPECT_EQ(slurp(folder / stale), "another run's") << stale;
}

// The firmware gives up on a file whose sector failed without closing it: a hundred such files
// hold no temporary and no place, and the next file is written as ever.
TEST(DiskFaults, FilesAbandonedAfterAFailedSectorHoldNothing) {
    const fs::path folder = fresh_folder("abandoned");
    std::string plan, error;
    for (int i = 1; i <= 100; ++i) plan += (i > 1 ? "," : "") + std::string("sector:1@") + std::to_string(i);
    const auto faults = parse_faults(plan, error);
    ASSERT_TRUE(faults) << error;
    DirectDisk d(folder.string(), *faults);
    for (int i = 0; i < 100; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FREQ%03d BMP", i);
        EXPECT_NE(d.write(d.open(name), "lost"), 0) << name;
    }
    EXPECT_TRUE(listing(folder).empty());
    const uint32_t handle = d.open("FREQ100 BMP");
    EXPECT_EQ(d.write(handle, "kept"), 0);
    EXPECT_EQ(d.close(handle), 0);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"FREQ100.BMP"});
}
