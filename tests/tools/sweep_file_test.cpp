// Reading sweep tables: the exact saved layout, the tolerated variants and malformed files.
#include "sweep_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "firmware_csv.h"

namespace {

using bode::parse_sweep;

const std::string HEADER = "# Freq   dB    Phase(deg)\r\n";

TEST(SweepFile, ReadsTheSavedFileWithPaddingEmptyPhaseMinusZeroAndMinusInf) {
    // BODE_PLOT_FIXTURES is a string literal supplied by the build; the compiler joins it to the
    // file name, so there must be no `+` between them.
    bode::Sweep s = bode::read_sweep_file(BODE_PLOT_FIXTURES "/firmware_example.csv");
    ASSERT_EQ(s.points.size(), 6u);

    EXPECT_EQ(s.points[0].frequency, 10);
    EXPECT_DOUBLE_EQ(s.points[0].gain_db, -0.210);
    EXPECT_DOUBLE_EQ(s.points[0].phase_deg.value(), -1.50);

    EXPECT_EQ(s.points[1].frequency, 1000);
    EXPECT_DOUBLE_EQ(s.points[1].gain_db, -3.010);
    EXPECT_DOUBLE_EQ(s.points[1].phase_deg.value(), -45.25);

    EXPECT_DOUBLE_EQ(s.points[2].gain_db, -12.345);
    EXPECT_DOUBLE_EQ(s.points[2].phase_deg.value(), -0.75);

    EXPECT_EQ(s.points[3].frequency, 100000);
    EXPECT_DOUBLE_EQ(s.points[3].gain_db, -41.5);
    // An absent phase is an empty optional, not 0 or NaN, so callers must test it before reading
    // the value.
    EXPECT_FALSE(s.points[3].phase_deg);

    EXPECT_TRUE(std::isinf(s.points[4].gain_db) && s.points[4].gain_db < 0);
    EXPECT_FALSE(s.points[4].phase_deg);

    EXPECT_DOUBLE_EQ(s.points[5].gain_db, -123.4);  // the widened gain field
    EXPECT_DOUBLE_EQ(s.points[5].phase_deg.value(), 170.0);
}

// Rows in every field width the firmware writes: the widened gain and phase, the signed zeros,
// the names of non-finite gains, repeated frequencies.
TEST(SweepFile, ReadsEveryFieldWidth) {
    bode::Sweep s = bode::read_sweep_file(BODE_PLOT_FIXTURES "/firmware_widths.csv");
    struct Expected {
        int frequency;
        double gain;
        std::optional<double> phase;
    };
    const double inf = INFINITY;
    // Rows with equal frequencies stand next to each other on purpose: the order may stay level
    // but not fall. `{}` stands for a row without a phase.
    const Expected rows[] = {{1, 0.0, -1.0},        {20, -0.5, -0.75},    {20, -0.0, -0.0},
                             {31, -70.125, -179.99}, {50, 1.999, 12.99},   {200, -123.4, 90.0},
                             {1000, -inf, {}},       {1000, NAN, {}},      {1000, inf, 10.0},
                             {199526, 5.25, 180.0}};
    ASSERT_EQ(s.points.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(s.points[i].frequency, rows[i].frequency);
        // NaN is unequal to itself, so EXPECT_EQ could not confirm it. The other gains are
        // compared exactly, infinities included; -0.0 equals 0.0 here, so this loop does not check
        // the sign of a zero.
        if (std::isnan(rows[i].gain))
            EXPECT_TRUE(std::isnan(s.points[i].gain_db));
        else
            EXPECT_EQ(s.points[i].gain_db, rows[i].gain);
        // Compares the optionals themselves: two empty ones are equal, and an empty one differs
        // from any value, 0 included.
        EXPECT_EQ(s.points[i].phase_deg, rows[i].phase);
    }
}

TEST(SweepFile, ReadsWhatTheFirmwareFormatsFromKnownValues) {
    float nan = std::nanf("");
    std::vector<bode_test::Row> rows = {
        {10, -0.5f, -0.75f}, {20, 1.9996f, 12.999f}, {30, -0.0001f, 0.0f}, {40, -70.25f, nan},
        {50, INFINITY, nan}, {60, nan, 3.5f},
    };
    std::string text = bode_test::firmware_csv(rows);
    // Shows that the text really carries the space fill, so that the parse below has to cope with
    // it.
    ASSERT_EQ(text.size() % 512, 0u);
    bode::Sweep s = parse_sweep(text, "t.csv");
    ASSERT_EQ(s.points.size(), rows.size());
    EXPECT_DOUBLE_EQ(s.points[0].gain_db, -0.5);
    EXPECT_DOUBLE_EQ(*s.points[0].phase_deg, -0.75);
    EXPECT_DOUBLE_EQ(s.points[1].gain_db, 1.999);  // truncated, not rounded
    EXPECT_DOUBLE_EQ(*s.points[1].phase_deg, 12.99);
    // signbit is needed because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(std::signbit(s.points[2].gain_db));  // "-0.000"
    EXPECT_DOUBLE_EQ(*s.points[2].phase_deg, 0.0);
    EXPECT_FALSE(s.points[3].phase_deg);
    EXPECT_TRUE(std::isinf(s.points[4].gain_db) && s.points[4].gain_db > 0);
    EXPECT_TRUE(std::isnan(s.points[5].gain_db));
    EXPECT_DOUBLE_EQ(*s.points[5].phase_deg, 3.5);
}

TEST(SweepFile, AcceptsHeaderOnlyBareLineFeedsNoPaddingAndTrailingBlankLines) {
    // The 27-byte header is followed by 485 spaces up to 512 bytes. A last line of spaces only may
    // lack its line end; one with text on it may not, as the malformed cases show.
    EXPECT_TRUE(parse_sweep(bode_test::firmware_csv({}), "a").points.empty());
    EXPECT_EQ(parse_sweep("# Freq   dB    Phase(deg)\n      1000  -3.010 -45.25\n", "b").points.size(), 1u);
    // A row without a phase still ends in the space that separates the fields, as the firmware
    // writes it.
    EXPECT_EQ(parse_sweep(HEADER + "      1000  -3.010 \r\n", "c").points.size(), 1u);
    EXPECT_EQ(parse_sweep(HEADER + "      1000  -3.010 \r\n\r\n   \n  ", "d").points.size(), 1u);
    // The same frequency twice: the generator can land two steps on one whole-hertz value.
    EXPECT_EQ(parse_sweep(HEADER + "  199999 -1.000 \r\n  199999 -1.100 \r\n", "e").points.size(), 2u);
}

// analyzer-plus's file: the header row, comment lines anywhere after it (the calibration's state
// kept), rows of four comma-separated fields with empty ones for missing values, marks as words.
const std::string PLUS_HEADER = "frequency_hz,gain_db,phase_deg,marks\r\n";

TEST(SweepFile, ReadsTheExtendedImagesFileWithItsMarksAndCalibration) {
    // The literals after the first are joined by the compiler into one string. The last line, a
    // `#` and spaces, is a comment like the others and must add no point.
    const bode::Sweep s = parse_sweep(PLUS_HEADER + "# analyzer-plus 1.0: gain and phase of input A\r\n"
                                                    "# thru calibration: on, divided out (44 points)\r\n"
                                                    "10,-0.002,-0.71,\r\n"
                                                    "1000,-3.006,-44.97,fallback uncalibrated\r\n"
                                                    "199534,-92.841,,weak\r\n"
                                                    "199600,,,clipped range-limited\r\n"
                                                    "#                    \r\n",
                                      "FREQ000.CSV");
    EXPECT_TRUE(s.extended);
    // Only the text after `# thru calibration: ` is kept, without the line end; the other comment
    // lines leave no trace.
    EXPECT_EQ(s.calibration, "on, divided out (44 points)");
    ASSERT_EQ(s.points.size(), 4u);
    EXPECT_DOUBLE_EQ(s.points[0].gain_db, -0.002);
    EXPECT_EQ(s.points[0].marks, 0u);
    // Marks are bits, so two words on one row combine with `|`. The cast gives both sides of the
    // comparison the same unsigned type.
    EXPECT_EQ(s.points[1].marks, unsigned(bode::MARK_FALLBACK | bode::MARK_UNCALIBRATED));
    EXPECT_DOUBLE_EQ(s.points[1].phase_deg.value(), -44.97);
    EXPECT_FALSE(s.points[2].phase_deg);
    EXPECT_EQ(s.points[2].marks, unsigned(bode::MARK_WEAK));
    // The two empty fields read differently: a missing gain becomes NaN, because gain_db is a
    // plain double, while a missing phase leaves its optional empty.
    EXPECT_TRUE(std::isnan(s.points[3].gain_db)) << "an empty gain";
    EXPECT_EQ(s.points[3].marks, unsigned(bode::MARK_CLIPPED | bode::MARK_RANGE_LIMITED));
}

struct Malformed {
    const char* what;
    // A std::string and not a `const char*`, since some of the cases contain NUL bytes, at which a
    // C string would end.
    std::string text;
    int line;
    const char* message;  // a part of the message
};

class SweepFileMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(SweepFileMalformed, NamesFileLineAndWhatWasExpected) {
    const Malformed& c = GetParam();
    try {
        parse_sweep(c.text, "FREQ007.CSV");
        FAIL() << "accepted: " << c.what;
    } catch (const bode::InputError& e) {
        EXPECT_EQ(e.file(), "FREQ007.CSV");
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
        // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix, so what() has to
        // open with `FREQ007.CSV:<line>: `.
        EXPECT_EQ(std::string(e.what()).rfind("FREQ007.CSV:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
    }
}

const std::string ROW = "      1000  -3.010 -45.25\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepFileMalformed,
    testing::Values(
        Malformed{"empty file", "", 1, "empty"},
        Malformed{"other header", "# Freq dB Phase\r\n" + ROW, 1, "expected the header"},
        Malformed{"a bitmap", std::string("BM\x36\x7d\0\0", 6), 1, "expected the header"},
        Malformed{"header without line end", "# Freq   dB    Phase(deg)", 1, "no line end"},
        Malformed{"frequency not a number", HEADER + "      1e3  -3.010 -45.25\r\n", 2, "whole hertz"},
        Malformed{"negative frequency", HEADER + "     -1000  -3.010 \r\n", 2, "whole hertz"},
        Malformed{"zero frequency", HEADER + ROW + "         0   1.000 \r\n", 3, "below 1 Hz"},
        Malformed{"frequency too large", HEADER + " 99999999999  -3.010 \r\n", 2, "out of range"},
        Malformed{"falling frequency", HEADER + ROW + "       100  -1.000 \r\n", 3, "rising frequency"},
        Malformed{"gain with two decimals", HEADER + "      1000  -3.01 -45.25\r\n", 2, "three decimals"},
        Malformed{"gain with a plus sign", HEADER + "      1000  +3.010 \r\n", 2, "three decimals"},
        Malformed{"gain a word", HEADER + ROW + "      2000  x\r\n", 3, "three decimals"},
        Malformed{"gain too large", HEADER + "      1000 99999999999.000 \r\n", 2, "out of range"},
        Malformed{"phase too large", HEADER + "      1000  -1.000 -3000000000.00\r\n", 2, "out of range"},
        Malformed{"phase with one decimal", HEADER + "      1000  -3.010 -45.2\r\n", 2, "two decimals"},
        Malformed{"phase without decimals", HEADER + "      1000  -3.010 -45\r\n", 2, "two decimals"},
        Malformed{"frequency only", HEADER + "      1000\r\n", 2, "frequency gain [phase]"},
        Malformed{"a fourth field", HEADER + "      1000  -3.010 -45.25 7\r\n", 2, "after the phase"},
        Malformed{"a tab", HEADER + "      1000\t-3.010\r\n", 2, "unexpected byte"},
        Malformed{"a NUL in the fill", HEADER + ROW + std::string("   \0  ", 6), 3, "unexpected byte"},
        Malformed{"row cut short", HEADER + ROW + "      2000  -3.5", 3, "no line end"},
        Malformed{"row cut before its phase", HEADER + "      1000  -3.010 ", 2, "no line end"},
        Malformed{"row after a blank line", HEADER + ROW + "\r\n" + "      2000  -4.000 \r\n", 4,
                  "after the blank line 3"},
        Malformed{"extended row of three fields", PLUS_HEADER + "1000,-3.006,-44.97\r\n", 2, "4 fields"},
        Malformed{"extended row of five fields", PLUS_HEADER + "1000,-3.006,-44.97,,x\r\n", 2, "4 fields"},
        Malformed{"extended unknown mark", PLUS_HEADER + "1000,-3.006,-44.97,clippd\r\n", 2, "unknown mark"},
        Malformed{"extended padded gain", PLUS_HEADER + "1000, -3.006,-44.97,\r\n", 2, "decimal number"},
        Malformed{"extended falling frequency", PLUS_HEADER + "1000,1.0,,\r\n100,1.0,,\r\n", 3, "rising frequency"},
        Malformed{"extended row cut short", PLUS_HEADER + "1000,-3.0", 2, "no line end"}),
    [](const testing::TestParamInfo<Malformed>& param_info) {
        // googletest allows only letters, digits and underscores in a case name, so `a NUL in the
        // fill` becomes `a_NUL_in_the_fill`. The names must also stay distinct after this
        // replacement.
        std::string name;
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        for (char ch : std::string(param_info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A text of 2^31 + 2^21 lines, past the range of a 32-bit line counter, without the memory: one
// MiB of blank lines mapped 2,048 times over, between the header and a last MiB that ends in a
// row (which after blank lines is refused, naming its line).
TEST(SweepFile, NamesLinesPastTwoBillion) {
    constexpr std::size_t MIB = std::size_t(1) << 20, REPEATS = 2048;
    const std::string& header = HEADER;
    const std::string row = "      1000  -3.010 \n";
    // An anonymous file in memory: it holds the 3 MiB that all the mappings share and goes away
    // once it is closed and unmapped.
    const int fd = ::memfd_create("sweep", 0);
    ASSERT_GE(fd, 0);
    // Three blocks of one MiB, all newlines at first: block 0 gets the header at its start, block
    // 2 the row at its very end, and block 1 stays blank. Each replace swaps equal lengths, so the
    // block limits do not move.
    std::string pages(3 * MIB, '\n');
    pages.replace(0, header.size(), header);
    pages.replace(pages.size() - row.size(), row.size(), row);
    ASSERT_EQ(::write(fd, pages.data(), pages.size()), ssize_t(pages.size()));
    const std::size_t size = (REPEATS + 2) * MIB;
    // Reserves one continuous range of addresses without usable memory. The MAP_FIXED calls below
    // replace whatever lies at their address, so they must stay inside a range that this test
    // owns.
    auto* base = static_cast<char*>(::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // Puts block `page` of the file at MiB `at` of the range. Whole MiB steps keep the address and
    // the file offset aligned to memory pages, as mmap requires.
    auto map = [&](std::size_t at, std::size_t page) {
        return ::mmap(base + at * MIB, MIB, PROT_READ, MAP_SHARED | MAP_FIXED, fd, off_t(page * MIB)) != MAP_FAILED;
    };
    // The first and last MiB come once each; the loop fills 1 to REPEATS with the blank block and
    // stops at the first failure. With no gap left, the parser can read from end to end.
    bool mapped = map(0, 0) && map(REPEATS + 1, 2);
    for (std::size_t i = 1; i <= REPEATS && mapped; ++i) mapped = map(i, 1);
    ASSERT_TRUE(mapped);
    // Every byte outside the header and the row is a newline and so a blank line. Adding the
    // header's line and the row's own gives 2149580800 - 27 - 20 + 2 = 2149580755, above 2^31 =
    // 2147483648.
    const std::int64_t last_line = std::int64_t((REPEATS + 2) * MIB - header.size() - row.size()) + 2;
    ASSERT_GT(last_line, std::int64_t(1) << 31);
    try {
        // The string_view reads the mapping in place; a std::string would copy more than 2 GiB and
        // defeat the sharing.
        parse_sweep(std::string_view(base, size), "huge.csv");
        // Not FAIL, which would return before the mapping and the descriptor are released below.
        ADD_FAILURE() << "a row after blank lines was accepted";
    } catch (const bode::InputError& e) {
        EXPECT_EQ(e.line(), last_line);
        EXPECT_EQ(std::string(e.what()).rfind("huge.csv:" + std::to_string(last_line) + ": ", 0), 0u) << e.what();
    }
    ::munmap(base, size);
    ::close(fd);
}

TEST(SweepFile, UnreadableFilesAreInputErrorsNamingThePath) {
    EXPECT_THROW(bode::read_sweep_file("/nonexistent/FREQ000.CSV"), bode::InputError);
    try {
        // The fixtures path is a directory. On Linux opening one for reading can succeed and only
        // the read fails, so it needs a message of its own instead of passing for an empty file.
        bode::read_sweep_file(BODE_PLOT_FIXTURES);
        FAIL();
    } catch (const bode::InputError& e) {
        EXPECT_EQ(e.file(), BODE_PLOT_FIXTURES);
        EXPECT_NE(e.message().find("directory"), std::string::npos);
    }
}

}  // namespace
