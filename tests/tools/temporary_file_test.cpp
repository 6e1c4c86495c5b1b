// Files that appear only when complete: the two ways of publishing, a failed write, and the
// signals that must not leave a temporary behind.
#include "temporary_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host_files::TemporaryFile;

fs::path fresh_folder(const std::string& leaf) {
    const fs::path p = fs::path(testing::TempDir()) / "temporary-file-tests" / leaf;
    fs::remove_all(p);
    fs::create_directories(p / "folder");
    return p;
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TemporaryFile written(const fs::path& folder, const std::string& name, const std::string& text) {
    TemporaryFile t;
    std::string error;
    EXPECT_TRUE(t.create(folder.string(), name, error)) << error;
    std::fputs(text.c_str(), t.stream());
    return t;
}

TEST(TemporaryFile, AppearsUnderItsNameOnlyWhenPublished) {
    const fs::path folder = fresh_folder("publish") / "folder";
    TemporaryFile t = written(folder, "plot.svg", "complete");
    EXPECT_EQ(listing(folder), std::vector<std::string>{fs::path(t.path()).filename().string()});
    EXPECT_EQ(fs::status(t.path()).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    std::string error;
    ASSERT_TRUE(t.publish((folder / "plot.svg").string(), TemporaryFile::Publish::KeepExisting, error)) << error;
    EXPECT_EQ(listing(folder), std::vector<std::string>{"plot.svg"});
    EXPECT_EQ(slurp(folder / "plot.svg"), "complete");
    EXPECT_FALSE(t.is_open());

    // Never published: gone with the object, also after a move.
    {
        TemporaryFile moved = written(folder, "other", "partial");
        TemporaryFile kept = std::move(moved);
        EXPECT_EQ(listing(folder).size(), 2u);
    }
    EXPECT_EQ(listing(folder), std::vector<std::string>{"plot.svg"});
}

// KeepExisting fails on any entry of the name and changes nothing; Replace takes the place of a
// file or of a link, whose target stays as it was.
TEST(TemporaryFile, PublishingKeepsOrReplacesTheEntryNeverWhatALinkNames) {
    const fs::path root = fresh_folder("entries"), folder = root / "folder", outside = root / "outside.txt";
    std::ofstream(outside) << "outside";
    std::ofstream(folder / "file") << "old";
    fs::create_directory(folder / "dir");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_symlink(outside, folder / "link");
    for (const char* name : {"file", "dir", "dangling", "link"}) {
        TemporaryFile t = written(folder, name, "new");
        std::string error;
        EXPECT_FALSE(t.publish((folder / name).string(), TemporaryFile::Publish::KeepExisting, error)) << name;
        EXPECT_EQ(error, "the name is taken") << name;
    }
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"dangling", "dir", "file", "link"}));
    EXPECT_EQ(slurp(folder / "file"), "old");
    EXPECT_EQ(fs::read_symlink(folder / "dangling"), "nowhere");

    for (const char* name : {"file", "link"}) {
        TemporaryFile t = written(folder, name, std::string("new ") + name);
        std::string error;
        EXPECT_TRUE(t.publish((folder / name).string(), TemporaryFile::Publish::Replace, error)) << error;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
        EXPECT_EQ(slurp(folder / name), std::string("new ") + name);
    }
    EXPECT_EQ(slurp(outside), "outside");
    TemporaryFile t = written(folder, "dir", "x");
    std::string error;
    EXPECT_FALSE(t.publish((folder / "dir").string(), TemporaryFile::Publish::Replace, error));
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"dangling", "dir", "file", "link"}));
}

TEST(TemporaryFile, AFolderThatCannotHoldItIsAnError) {
    TemporaryFile t;
    std::string error;
    EXPECT_FALSE(t.create("/proc/no-such-folder", "x", error));
    EXPECT_NE(error.find("cannot create a file in /proc/no-such-folder"), std::string::npos) << error;
}

// In a child process, for the limit and the signals it changes. Returns the child's wait status.
template <typename Body>
int in_child(Body body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A write that fails (here at a file size limit, as on a full disk) fails the publish; the file
// being written is removed and the name stays free.
TEST(TemporaryFile, AFailedWriteFailsThePublishAndLeavesNothing) {
    const fs::path folder = fresh_folder("full") / "folder";
    const int status = in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TemporaryFile t = written(folder, "big.png", std::string(10000, 'x'));
        std::string error;
        const bool published = t.publish((folder / "big.png").string(), TemporaryFile::Publish::Replace, error);
        ::_exit(!published && error == "a write failed: File too large" ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(listing(folder).empty());
}

// SIGINT, SIGTERM or SIGHUP while files are being written: they are removed, a published one
// stays, and the program ends as that signal ends it.
TEST(TemporaryFile, ASignalRemovesTheTemporariesAndEndsTheProgramAsUsual) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path folder = fresh_folder("signal-" + std::to_string(signal_number)) / "folder";
        const int status = in_child([&] {
            TemporaryFile done = written(folder, "done", "complete");
            std::string error;
            if (!done.publish((folder / "done").string(), TemporaryFile::Publish::KeepExisting, error)) ::_exit(1);
            std::vector<TemporaryFile> open;
            for (int i = 0; i < 3; ++i) open.push_back(written(folder, "part" + std::to_string(i), "partial"));
            std::fflush(nullptr);
            ::raise(signal_number);
            ::_exit(2);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << signal_number << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(listing(folder), std::vector<std::string>{"done"}) << signal_number;
    }
}

}  // namespace
