// The results table written as a text file: header, row format, sector padding and file faults.
#include <limits>

#include "main_test_support.h"

namespace {

// Fills the global results table, lets save_csv write it and reads the bytes back from the fake
// file store. written_text splits such a file into its text and its padding and checks size,
// closing length and fill character on the way, so tests compare only the text. The fault test
// arms one failure at a time and expects false with the row count unchanged.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const std::string HEADER = "# Freq   dB    Phase(deg)\r\n";
const std::string FILE_NAME = "FREQ000.CSV";
// The directory form of the same name: the base padded with a space to eight characters, then the
// extension without the dot. The fake store is keyed by it.
const std::string DIR_NAME = "FREQ000 CSV";

class CsvExport : public MainUnit {
protected:
    // Replaces the table from its first row; results_count ends as the number of rows given.
    void fill(std::initializer_list<result_t> rows) {
        results_count = 0;
        for (const auto& r : rows) results[results_count++] = r;
    }

    // The file up to its padding: whatever follows must be spaces up to a whole sector.
    std::string written_text(size_t text_length) {
        std::string all = file_text(DIR_NAME);
        EXPECT_EQ(all.size() % 512, 0u);
        // Rounds up to whole sectors of 512 bytes: a text of 27 bytes gives 512, and one of 1215
        // gives 1536.
        EXPECT_EQ(all.size(), (text_length + 511) / 512 * 512);
        // The length given on closing includes the padding, so the spaces are part of the file.
        EXPECT_EQ(fake::files()[DIR_NAME].closed_length, all.size());
        if (all.size() < text_length) return all;
        EXPECT_EQ(all.find_first_not_of(' ', text_length), std::string::npos) << "padding is spaces";
        return all.substr(0, text_length);
    }
};

TEST_F(CsvExport, ExampleRowsByteForByte) {
    // The last row has no phase. Its field stays empty, but the space before it is still written.
    fill({{10, -0.2104f, -1.5f}, {1000, -3.0103f, -45.25f}, {100000, -41.5f, NaN}});
    ASSERT_TRUE(save_csv(FILE_NAME.c_str()));
    const std::string expected = HEADER +
                                 "        10  -0.210  -1.50\r\n"
                                 "      1000  -3.010 -45.25\r\n"
                                 "    100000 -41.500 \r\n";
    EXPECT_EQ(written_text(expected.size()), expected);
    EXPECT_TRUE(fake::files()[DIR_NAME].closed);
}

TEST_F(CsvExport, RowFormat) {
    struct Case {
        result_t r;
        const char* row;
    };
    // The sign is kept when the whole part is 0, as in -0.0004, but negative zero prints without
    // one. A NaN phase leaves its field empty, whereas an infinite one is written out. In the
    // saturated rows the decimals repeat the last digits of the integer limit: 2147483647 ends in
    // 647 and in 47.
    const Case cases[] = {
        {{50, 1.9996f, 12.999f}, "        50   1.999  12.99\r\n"},   // truncated, never rounded
        {{20, -0.5f, -0.75f}, "        20  -0.500  -0.75\r\n"},     // minus sign before the 0
        {{20, -0.0004f, -0.004f}, "        20  -0.000  -0.00\r\n"},
        {{20, -0.0f, 0.0f}, "        20   0.000   0.00\r\n"},
        {{200, -123.4f, 90.0f}, "       200 -123.400  90.00\r\n"},  // the wider field shifts the rest
        {{199526, 5.25f, 180.0f}, "    199526   5.250 180.00\r\n"},
        {{31, -70.125f, -179.99f}, "        31 -70.125 -179.99\r\n"},
        {{1, 0.0f, -1.0f}, "         1   0.000  -1.00\r\n"},
        {{1000, -INF, NaN}, "      1000    -inf \r\n"},  // a reading of 0 V
        {{1000, NaN, NaN}, "      1000     nan \r\n"},
        {{1000, INF, 10.0f}, "      1000     inf  10.00\r\n"},
        {{1000, -3.0f, INF}, "      1000  -3.000    inf\r\n"},
        // Far beyond any measurable value: saturated, and still one well-formed row.
        {{1000, 1e10f, 1e10f}, "      1000 2147483647.647 2147483647.47\r\n"},
        {{1000, -1e10f, -1e10f}, "      1000 -2147483648.648 -2147483648.48\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Removes the file of the case before, so that the text read back comes from this call.
        fake::reset();
        fill({c.r});
        ASSERT_TRUE(save_csv(FILE_NAME.c_str()));
        std::string expected = HEADER + c.row;
        EXPECT_EQ(written_text(expected.size()), expected);
    }
}

TEST_F(CsvExport, EmptyTableGivesTheHeaderAndPadding) {
    ASSERT_TRUE(save_csv(FILE_NAME.c_str()));
    // The header has 27 bytes, so 485 spaces follow it.
    EXPECT_EQ(written_text(HEADER.size()), HEADER);
    EXPECT_EQ(file_text(DIR_NAME).size(), 512u);
}

TEST_F(CsvExport, WholeSweepSpansSectors) {
    results_count = 0;
    for (int i = 0; i < 44; ++i) results[results_count++] = {1000 + i, -0.1f * static_cast<float>(i), 1.0f};
    ASSERT_TRUE(save_csv(FILE_NAME.c_str()));
    std::string all = file_text(DIR_NAME);
    // The end of the text is found from the last newline, because only spaces may follow it.
    size_t text_end = all.find_last_of('\n') + 1;
    std::string text = written_text(text_end);
    EXPECT_EQ(text.size(), HEADER.size() + 44 * 27);  // every row here is 27 bytes
    // Header and rows are 45 lines of 27 bytes, 1215 in all, which takes three sectors.
    EXPECT_EQ(all.size(), 1536u);
    EXPECT_EQ(text.substr(HEADER.size(), 27), "      1000   0.000   1.00\r\n");
    EXPECT_EQ(text.substr(text.size() - 27), "      1043  -4.300   1.00\r\n");
}

// Three rows fit in one sector, while 44 rows need sectors 0 to 2. The larger table therefore
// separates a failure in the first sector from one in the last, which carries the padding.
TEST_F(CsvExport, EveryFileFaultGivesFalse) {
    struct Case {
        const char* fault;
        int rows;
        void (*arm)();
    };
    const Case cases[] = {
        {"open refused", 3, [] { fake::fail_open(true); }},
        {"first sector fails", 44, [] { fake::fail_sector(0); }},
        {"last, padded sector fails", 44, [] { fake::fail_sector(2); }},
        {"only sector fails", 3, [] { fake::fail_sector(0); }},
        {"close refused", 3, [] { fake::fail_close(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fake::reset();
        results_count = c.rows;
        for (int i = 0; i < c.rows; ++i) results[i] = {10 + i, -1.0f, 2.0f};
        // Armed after the reset and just before the call, so the fault meets only this save.
        c.arm();
        EXPECT_FALSE(save_csv(FILE_NAME.c_str()));
        EXPECT_EQ(results_count, c.rows);  // the table is kept for another try
    }
}

}  // namespace
