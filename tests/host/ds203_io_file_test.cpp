// Host tests of the file writer: directory names, whole-sector padding, the failure paths, the
// formatted output and the choice of the first free numbered name, against the fake BIOS disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ds203_io.h"
#include "fake_bios.h"

namespace {

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The writer keeps its state between tests: a refused open leaves it closed.
        fake::reset();
        fake::fail_open(true);
        _fopen_wr("CLOSED");
        // Takes back the refusal and empties the call record, so each test counts its BIOS calls
        // from zero.
        fake::reset();
    }
};

const std::string NAME = "FREQ007.CSV";
// NAME as the disk stores it: seven characters and one space for the name, then the extension.
const std::string DIR_NAME = "FREQ007 CSV";

// Makes sectors that differ from each other, so one that was repeated or swapped would be noticed:
// byte 0 is 0, while byte 512 is (3584 + 1) % 251 = 71.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 512) % 251);
    return v;
}

// Single bytes give no result to check, so a failure while writing shows only in _fprintf's count
// or in _fclose.
void put_all(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) _fputc(b);
}

// Counts the recorded calls since the last reset or clear_calls, so its value depends on where a
// test last emptied the record.
size_t count(const char* name) { return fake::calls_named(name).size(); }

TEST_F(FileWriterTest, FilesArePaddedWithSpacesToWholeSectors) {
    // The length is the byte count rounded up to a multiple of 512: 513 bytes take 1024, and
    // exactly 512 get no extra sector. An empty file stays at length 0 and writes no sector at
    // all.
    struct Case {
        size_t bytes;
        uint32_t length;
    } cases[] = {{0, 0}, {1, 512}, {100, 512}, {511, 512}, {512, 512}, {513, 1024}, {1024, 1024},
                 {48118, 48128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        fake::reset();
        ASSERT_TRUE(_fopen_wr(NAME.c_str()));
        auto bytes = pattern(c.bytes);
        put_all(bytes);
        EXPECT_TRUE(_fclose());

        auto want = bytes;
        // Builds the padding by growing the written bytes with spaces, so the comparison covers
        // both the data and the fill.
        want.resize(c.length, ' ');
        const auto& file = fake::files().at(DIR_NAME);
        EXPECT_EQ(file.data, want);
        EXPECT_TRUE(file.closed);
        EXPECT_EQ(file.closed_length, c.length);
        EXPECT_EQ(count("ProgFileSec"), c.length / 512);
        auto closes = fake::calls_named("CloseFile");
        // Must hold before the first element is used below; it also shows that the BIOS close
        // happens once.
        ASSERT_EQ(closes.size(), 1u);
        // The BIOS is told the padded length, not the number of bytes the caller wrote.
        EXPECT_EQ(closes[0].args, std::vector<uint32_t>{c.length});
    }
}

TEST_F(FileWriterTest, ASectorIsHandedOverWithItsLastByte) {
    ASSERT_TRUE(_fopen_wr(NAME.c_str()));
    auto bytes = pattern(1024);
    for (size_t i = 0; i < bytes.size(); ++i) {
        _fputc(bytes[i]);
        // The count must rise with the byte that fills the sector, not with the one after it: at i
        // = 510 it is 0 and at i = 511 it is 1.
        EXPECT_EQ(count("ProgFileSec"), (i + 1) / 512) << i;
    }
    // Checked before the close, so both full sectors are on the disk without its help.
    EXPECT_EQ(fake::files().at(DIR_NAME).data, bytes);
    EXPECT_TRUE(_fclose());
    EXPECT_EQ(count("ProgFileSec"), 2u);  // nothing left to pad
}

TEST_F(FileWriterTest, FailuresAreReportedByTheClose) {
    // A failing_sector of -1 means that none fails. With 1500 bytes two sectors are full and 476
    // bytes remain for the close to pad, so a failure of sector 2 happens inside _fclose, while
    // sectors 0 and 1 fail during the writing.
    struct Case {
        const char* what;
        bool refuse_open;
        int failing_sector;
        bool refuse_close;
        size_t bytes;
        size_t sector_writes;  // handed to the BIOS, the failing one included
        bool bios_close;       // the BIOS close is called
    } cases[] = {
        {"open refused", true, -1, false, 1500, 0, false},
        {"open refused, nothing written", true, -1, false, 0, 0, false},
        {"first sector fails", false, 0, false, 1500, 1, false},
        {"a middle sector fails", false, 1, false, 1500, 2, false},
        {"the padded last sector fails", false, 2, false, 1500, 3, false},
        {"the only, padded sector fails", false, 0, false, 100, 1, false},
        {"a full last sector fails", false, 1, false, 1024, 2, false},
        {"the close fails", false, -1, true, 100, 1, true},
        {"the close of an empty file fails", false, -1, true, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        fake::fail_open(c.refuse_open);
        fake::fail_sector(c.failing_sector);
        fake::fail_close(c.refuse_close);
        EXPECT_EQ(_fopen_wr(NAME.c_str()), !c.refuse_open);
        // Runs even after a refused open or past a failed sector: the writer must accept the calls
        // and drop the bytes, as sector_writes shows.
        put_all(pattern(c.bytes));
        EXPECT_FALSE(_fclose());
        EXPECT_EQ(count("ProgFileSec"), c.sector_writes);
        // The BIOS close is reached only when the open and every sector succeeded; after an
        // earlier failure the file is left unclosed.
        EXPECT_EQ(count("CloseFile"), c.bios_close ? 1u : 0u);
        // Closed now: later bytes are dropped and a second close fails without the BIOS.
        fake::clear_calls();
        // 600 bytes are more than a sector, so a writer that still took them would make a BIOS
        // call and spoil the empty record.
        put_all(pattern(600));
        EXPECT_EQ(_fprintf("%d", 12345), 0);
        EXPECT_FALSE(_fclose());
        EXPECT_TRUE(fake::calls().empty());
    }
}

TEST_F(FileWriterTest, ASuccessfulCloseClosesTheWriter) {
    ASSERT_TRUE(_fopen_wr(NAME.c_str()));
    put_all(pattern(10));
    EXPECT_TRUE(_fclose());
    fake::clear_calls();
    // Again more than a sector, so that accepted bytes could not stay hidden in the sector buffer.
    put_all(pattern(600));
    EXPECT_FALSE(_fclose());
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(FileWriterTest, OpeningAgainStartsOver) {
    ASSERT_TRUE(_fopen_wr("FIRST.TXT"));
    // One sector goes to the disk and 188 bytes stay behind in the writer. The next open must
    // discard them, or they would stand at the start of the second file.
    put_all(pattern(700));
    ASSERT_TRUE(_fopen_wr("SECOND.TXT"));
    auto bytes = pattern(10);
    put_all(bytes);
    EXPECT_TRUE(_fclose());
    const auto& second = fake::files().at("SECOND  TXT");
    EXPECT_EQ(second.closed_length, 512u);
    bytes.resize(512, ' ');
    EXPECT_EQ(second.data, bytes);
    // Opening another file does not close the one before it, so a caller must call _fclose first
    // if the earlier file is to be kept.
    EXPECT_FALSE(fake::files().at("FIRST   TXT").closed);
}

TEST_F(FileWriterTest, FprintfWritesFormattedTextAndCountsIt) {
    ASSERT_TRUE(_fopen_wr(NAME.c_str()));
    // The result counts the bytes taken by the writer, with both line-end characters: 14 + 1 + 9 +
    // 2 = 26.
    EXPECT_EQ(_fprintf("Frequency (Hz),Gain (dB)\r\n"), 26);
    // The text is "1000,-3.05" and the line end: 4 + 1 + 2 + 1 + 2 + 2 = 12 bytes.
    EXPECT_EQ(_fprintf("%d,%d.%02d\r\n", 1000, -3, 5), 12);
    EXPECT_EQ(_fprintf("%s", ""), 0);
    EXPECT_TRUE(_fclose());
    std::string text = "Frequency (Hz),Gain (dB)\r\n1000,-3.05\r\n";
    text.resize(512, ' ');
    const auto& data = fake::files().at(DIR_NAME).data;
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
}

TEST_F(FileWriterTest, FprintfAcrossASectorEnd) {
    ASSERT_TRUE(_fopen_wr(NAME.c_str()));
    // Leaves room for two bytes, so "00" completes the first sector and "042" begins the second.
    put_all(pattern(510));
    EXPECT_EQ(_fprintf("%05d", 42), 5);
    EXPECT_EQ(count("ProgFileSec"), 1u);
    EXPECT_TRUE(_fclose());
    const auto& data = fake::files().at(DIR_NAME).data;
    // The slice below needs bytes 510 to 514, so the size has to be confirmed first.
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(std::string(data.begin() + 510, data.begin() + 515), "00042");
}

TEST_F(FileWriterTest, FprintfCountsOnlyTheBytesAcceptedBeforeASectorFails) {
    // The refusal is set before the open and takes effect only when the first sector is full.
    fake::fail_sector(0);
    ASSERT_TRUE(_fopen_wr(NAME.c_str()));
    put_all(pattern(510));
    // Bytes 511 and 512 complete the failing sector; the rest is dropped.
    EXPECT_EQ(_fprintf("ABCDE"), 2);
    EXPECT_EQ(_fprintf("FGH"), 0);
    EXPECT_FALSE(_fclose());
}

TEST_F(FileWriterTest, FprintfWithoutAnOpenFileAddsNothing) {
    // The fixture has left the writer closed, so the text is formatted but no byte is accepted,
    // and the result is 0.
    EXPECT_EQ(_fprintf("%s,%d\r\n", "text", 99), 0);
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(FileWriterTest, OpenAndExistsUseTheDirectoryName) {
    EXPECT_FALSE(_fexists("FREQ000.BMP"));
    // An empty entry under the directory form is enough to make the file exist; its content does
    // not matter to _fexists.
    fake::files()["FREQ000 BMP"] = fake::File{};
    EXPECT_TRUE(_fexists("FREQ000.BMP"));
    EXPECT_FALSE(_fexists("FREQ000.CSV"));
    auto lookups = fake::calls_named("OpenFileRd");
    // Each _fexists makes one lookup, whether or not the file is found.
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].text, "FREQ000 BMP");
    EXPECT_EQ(lookups[2].text, "FREQ000 CSV");

    ASSERT_TRUE(_fopen_wr("AB.C"));
    auto opens = fake::calls_named("OpenFileWr");
    ASSERT_EQ(opens.size(), 1u);
    // Both parts are filled with spaces on their own, the name to eight characters and the
    // extension to three.
    EXPECT_EQ(opens[0].text, "AB      C  ");
    EXPECT_TRUE(_fclose());
}

// A copy of the name in a heap block of exactly its size, so that ASan sees a read past the
// terminator, and a copy followed by guard bytes, which a read past the terminator would take in.
std::string converted(const std::string& name) {
    // The extra byte is for the terminator, which is the last one that may be read.
    auto exact = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(exact.get(), name.c_str(), name.size() + 1);
    // Copies the 11 characters at once, so the second conversion cannot change the first result,
    // whatever storage the returned pointer refers to.
    std::string from_exact(reinterpret_cast<const char*>(fix_filename(exact.get())), 11);

    std::vector<char> guarded(name.size() + 1 + 32, '#');
    std::memcpy(guarded.data(), name.c_str(), name.size() + 1);
    std::string from_guarded(reinterpret_cast<const char*>(fix_filename(guarded.data())), 11);
    // Equal results show that the bytes behind the terminator had no influence.
    EXPECT_EQ(from_exact, from_guarded);
    return from_guarded;
}

TEST(FixFilename, DirectoryFormOfNames) {
    const std::string long_name = std::string(100, 'X') + "." + std::string(100, 'Y');
    // The first dot ends the name part, and later dots are skipped without starting a new part:
    // "A.B.C" gives the extension "BC". Each part drops what exceeds its width, so
    // "ABCDEFGHIJK.LMNOPQ.RST" keeps A to H and then LMN.
    struct Case {
        std::string name, dir;
    } cases[] = {
        {"README", "README     "},
        {"AB.C", "AB      C  "},
        {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
        {"FREQ123.CSV", "FREQ123 CSV"},
        {"FREQ000.BMP", "FREQ000 BMP"},
        {"", "           "},
        {".TXT", "        TXT"},
        {"a.b", "a       b  "},  // case and characters unchanged
        // Outside the 8.3 form: what does not fit is dropped.
        {"ABCDEFGHIJKL", "ABCDEFGH   "},
        {"ABCDEFGHIJ.TXT", "ABCDEFGHTXT"},
        {"A.TEXT", "A       TEX"},
        {"A.B.C", "A       BC "},
        {"A..B", "A       B  "},
        {"AB.", "AB         "},
        {"ABCDEFGH.", "ABCDEFGH   "},
        {"....", "           "},
        {"ABCDEFGHIJK.LMNOPQ.RST", "ABCDEFGHLMN"},
        {long_name, "XXXXXXXXYYY"},
        {std::string(300, '.'), "           "},
        {std::string(300, 'Z'), "ZZZZZZZZ   "},
    };
    for (const auto& c : cases) EXPECT_EQ(converted(c.name), c.dir) << '"' << c.name << '"';
}

TEST(FixFilename, ATrailingDotDoesNotReadPastTheTerminator) {
    // The character after a final dot is the terminator; what follows it must not be taken.
    const char name[] = {'A', 'B', '.', '\0', 'X', 'Y', 'Z', '\0'};
    // A conversion that stepped over the terminator would yield "AB      XYZ" here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fix_filename(name)), 11), "AB         ");
}

TEST_F(FileWriterTest, SelectFilenameTakesTheFirstFreeNumber) {
    // The numbers in present are put on the disk before the search; chosen is the lowest one not
    // among them, even if higher ones exist.
    struct Case {
        const char* what;
        std::vector<int> present;
        std::string chosen;
    } cases[] = {
        {"empty disk", {}, "FREQ000.CSV"},
        {"two taken", {0, 1}, "FREQ002.CSV"},
        {"a gap is filled", {1}, "FREQ000.CSV"},
        {"a later gap", {0, 1, 2, 4, 5}, "FREQ003.CSV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        for (int n : c.present) {
            // Room for the 11 characters of a directory name and the terminator.
            char dir[12];
            std::snprintf(dir, sizeof dir, "FREQ%03d CSV", n);
            fake::files()[dir] = fake::File{};
        }
        // Names of the other pattern do not count.
        fake::files()["FREQ000 BMP"] = fake::File{};
        fake::files()["FREQ001 BMP"] = fake::File{};
        EXPECT_EQ(std::string(select_filename("FREQ%03d.CSV")), c.chosen);
        // The search goes up from 000 with one lookup per number and stops at the first free one.
        // For "FREQ003.CSV" that is numbers 0 to 3, four lookups.
        EXPECT_EQ(count("OpenFileRd"), static_cast<size_t>(std::stoi(c.chosen.substr(4, 3)) + 1));
        // Choosing a name must not create the file; that is left to a later _fopen_wr.
        EXPECT_EQ(count("OpenFileWr"), 0u);
    }
    fake::reset();
    fake::files()["FREQ000 BMP"] = fake::File{};
    EXPECT_EQ(std::string(select_filename("FREQ%03d.BMP")), "FREQ001.BMP");
}

TEST_F(FileWriterTest, SelectFilenameWithAllNamesTakenReturnsTheLast) {
    for (int n = 0; n < 1000; ++n) {
        char dir[12];
        std::snprintf(dir, sizeof dir, "FREQ%03d CSV", n);
        fake::files()[dir] = fake::File{};
    }
    // With no free number the search ends at 999 and returns that name although it is in use, so
    // the caller gets no sign that the disk is full of such names.
    EXPECT_EQ(std::string(select_filename("FREQ%03d.CSV")), "FREQ999.CSV");
    auto lookups = fake::calls_named("OpenFileRd");
    ASSERT_EQ(lookups.size(), 1000u);
    EXPECT_EQ(lookups.front().text, "FREQ000 CSV");
    EXPECT_EQ(lookups.back().text, "FREQ999 CSV");
}

TEST_F(FileWriterTest, SelectFilenameStoresAtMost12Characters) {
    // A pattern that makes a longer name: the stored name is cut to 12 characters.
    EXPECT_EQ(std::string(select_filename("LONGNAME%03d.CSV")), "LONGNAME000.");
}

}  // namespace
