// Row-by-row gain comparison with a reference sweep.
#include "reference_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds a sweep without parsing text, with no phases, as only gains are compared. The name
// matters: it is what InputError reports as the file.
bode::Sweep sweep(const char* name, std::vector<std::pair<int, double>> rows) {
    bode::Sweep s{name, {}, false, {}};
    for (auto [f, g] : rows) s.points.push_back({f, g, std::nullopt});
    return s;
}

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

TEST(ReferenceCheck, PassesWithinToleranceAndFailsBeyondWithTheWorstFirst) {
    auto ref = sweep("ref.csv", {{10, 0.0}, {100, -1.0}, {1000, -3.0}, {10000, -20.0}});
    // The differences from the reference are 0.1, -0.2, 0.25 and 0 dB, so by magnitude the order
    // is 1000, 100, 10, 10000 Hz.
    auto near = sweep("a.csv", {{10, 0.1}, {100, -1.2}, {1000, -2.75}, {10000, -20.0}});

    auto ok = bode::compare_with_reference(near, ref, 0.25);
    EXPECT_TRUE(ok.passed());
    // Rows within the tolerance are listed too, so a passing comparison still shows its largest
    // difference.
    ASSERT_EQ(ok.worst.size(), 4u);
    EXPECT_EQ(ok.worst[0].frequency, 1000);
    EXPECT_NEAR(ok.worst[0].difference, 0.25, 1e-12);  // on the tolerance still passes

    // At 0.15 dB the rows with 0.25 and -0.2 fail and the one with 0.1 passes, hence two. The -0.2
    // shows that the sign does not matter.
    auto bad = bode::compare_with_reference(near, ref, 0.15);
    EXPECT_FALSE(bad.passed());
    EXPECT_EQ(bad.beyond_tolerance, 2u);
    EXPECT_EQ(bad.worst[0].frequency, 1000);
    EXPECT_EQ(bad.worst[1].frequency, 100);
    EXPECT_DOUBLE_EQ(bad.worst[1].gain_db, -1.2);
    EXPECT_DOUBLE_EQ(bad.worst[1].reference_db, -1.0);
}

TEST(ReferenceCheck, ADifferenceEqualToTheToleranceInDecimalsPasses) {
    auto ref = sweep("ref.csv", {{10, 1.0}, {20, -0.1}});
    // In doubles both 1.3 - 1.0 and 0.2 - (-0.1) give 0.30000000000000004, just above 0.3, so a
    // bare `>` would refuse them. The next line bounds the allowance: 0.001 dB more, the last
    // decimal of a saved gain, has to fail.
    EXPECT_TRUE(bode::compare_with_reference(sweep("a", {{10, 1.3}, {20, 0.2}}), ref, 0.3).passed());
    EXPECT_FALSE(bode::compare_with_reference(sweep("a", {{10, 1.301}, {20, 0.2}}), ref, 0.3).passed());
}

TEST(ReferenceCheck, MatchingInfinitiesAgreeAndAMissingGainNeverPasses) {
    auto ref = sweep("ref.csv", {{10, NEG_INF}, {20, -5.0}});
    // Subtracting -inf from -inf gives NaN, so equal infinities need handling before the
    // subtraction; they pass even at tolerance 0.
    EXPECT_TRUE(bode::compare_with_reference(sweep("a", {{10, NEG_INF}, {20, -5.0}}), ref, 0.0).passed());
    // An infinity on one side only, whichever side it is, makes the difference infinite and fails
    // any finite tolerance, here 1000 dB.
    auto r = bode::compare_with_reference(sweep("b", {{10, -80.0}, {20, NEG_INF}}), ref, 1000.0);
    EXPECT_EQ(r.beyond_tolerance, 2u);
    EXPECT_TRUE(std::isinf(r.worst[0].difference));
}

TEST(ReferenceCheck, ADifferentFrequencyListIsAnInputError) {
    auto ref = sweep("ref.csv", {{10, 0.0}, {12, 0.0}, {15, 0.0}});
    try {
        bode::compare_with_reference(sweep("a.csv", {{10, 0.0}, {13, 0.0}, {15, 0.0}}), ref, 1.0);
        FAIL();
    } catch (const bode::InputError& e) {
        EXPECT_EQ(e.file(), "a.csv");
        // Row index 1 plus 2: lines count from 1 and the header takes the first.
        EXPECT_EQ(e.line(), 3);  // the second row, after the header
        EXPECT_NE(e.message().find("13 Hz differs from 12 Hz"), std::string::npos) << e.what();
    }
    try {
        // The two frequencies present agree with the reference, so only the row count can be
        // refused.
        bode::compare_with_reference(sweep("b.csv", {{10, 0.0}, {12, 0.0}}), ref, 1.0);
        FAIL();
    } catch (const bode::InputError& e) {
        EXPECT_NE(e.message().find("has 2 rows but the reference ref.csv has 3"), std::string::npos) << e.what();
    }
    // Two tables of a header and no rows compare nothing: no verdict to give.
    try {
        // Without this refusal an empty comparison would have no row beyond the tolerance and
        // could count as passed.
        bode::compare_with_reference(sweep("c.csv", {}), sweep("ref.csv", {}), 1.0);
        FAIL();
    } catch (const bode::InputError& e) {
        EXPECT_EQ(e.file(), "c.csv");
        EXPECT_NE(e.message().find("has no rows, nor has the reference ref.csv"), std::string::npos) << e.what();
    }
}

}  // namespace
