// bode-plot's arguments: what is accepted and what is refused with a reason.
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, TakesFilesOutputAndReferenceInAnyOrder) {
    // The values come both ways, as `--reference=ref.csv` and as `--tolerance 0.5`, and inputs
    // keep their order with options in between. The upper-case `.PNG` must still select the png
    // format, while the output name keeps its spelling.
    auto o = bode::parse_command_line({"a.csv", "-o", "plot.PNG", "b.csv", "--reference=ref.csv", "--tolerance", "0.5"});
    EXPECT_EQ(o.inputs, (Args{"a.csv", "b.csv"}));
    EXPECT_EQ(o.output, "plot.PNG");
    EXPECT_EQ(o.format, bode::ImageFormat::png);
    EXPECT_EQ(o.reference, "ref.csv");
    EXPECT_DOUBLE_EQ(o.tolerance_db, 0.5);

    // After `--` nothing is read as an option, so `-odd.csv` becomes an input instead of being
    // refused as unknown.
    o = bode::parse_command_line({"--output", "x/plot.svg", "--", "-odd.csv"});
    EXPECT_EQ(o.format, bode::ImageFormat::svg);
    EXPECT_EQ(o.inputs, (Args{"-odd.csv"}));
    EXPECT_FALSE(o.reference);

    o = bode::parse_command_line({"a.csv", "--csv=out.csv", "--margins"});
    EXPECT_EQ(o.csv, "out.csv");
    EXPECT_TRUE(o.margins);
    EXPECT_FALSE(bode::parse_command_line({"a.csv"}).margins);

    EXPECT_TRUE(bode::parse_command_line({"a.csv"}).inputs.size() == 1);
    EXPECT_TRUE(bode::parse_command_line({"--help"}).help);
}

// A PNG is at most 32767 pixels high and its legend has a row a sweep: more sweeps than fit are
// refused before anything is read; an SVG takes any number.
TEST(CommandLine, APngHoldsAsManySweepsAsItsHeightAllows) {
    // The two height checks pin the limit from both sides: `most` sweeps fit and one more does
    // not. A limit set too low would fail the second check.
    const std::size_t most = bode::max_png_series();
    EXPECT_LE(bode::chart_size(most).height, 32767);
    EXPECT_GT(bode::chart_size(most + 1).height, 32767);
    // The same file repeated counts once per mention, so copies of one name reach the limit. `-o`
    // then sits at index `most` and its value at `most + 1`.
    Args args(most, "a.csv");
    args.insert(args.end(), {"-o", "p.png"});
    EXPECT_EQ(bode::parse_command_line(args).inputs.size(), most);
    // Either addition brings the chart to `most + 1` sweeps: a further input, or a reference,
    // which takes a legend row too. The tolerance is there because a reference without one is
    // refused for another reason.
    for (const Args& more : {Args{"b.csv"}, Args{"--reference", "r.csv", "--tolerance", "1"}}) {
        Args too_many = args;
        too_many.insert(too_many.end(), more.begin(), more.end());
        try {
            bode::parse_command_line(too_many);
            // ADD_FAILURE records the failure and goes on, so the SVG half of this case still
            // runs; FAIL would leave the test.
            ADD_FAILURE() << "accepted " << most + 1 << " sweeps";
        } catch (const bode::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("a PNG chart holds at most " + std::to_string(most) + " sweeps"),
                      std::string::npos)
                << e.what();
        }
        // Overwrites `p.png`, the value of `-o`, whose index the arguments added behind it do not
        // move. Only the format differs from the refused list.
        too_many[most + 1] = "p.svg";
        EXPECT_EQ(bode::parse_command_line(too_many).format, bode::ImageFormat::svg);
    }
}

struct Refused {
    Args args;
    // Part of the expected message, searched for as a substring, so the rest of the wording may
    // change freely.
    const char* reason;
};

class CommandLineRefused : public testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefused, WithAReason) {
    // Only UsageError is caught; another exception type escapes the body and googletest reports
    // the test as failed.
    try {
        bode::parse_command_line(GetParam().args);
        FAIL() << "accepted";
    } catch (const bode::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
}

// Each list breaks one rule and is otherwise complete, so that the reason found belongs to that
// rule. For example, `1dB` starts with a valid number and is refused for what follows it, and
// `nan` must not slip through a plain `< 0` comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefused,
    testing::Values(Refused{{}, "no sweep file"}, Refused{{"-o", "p.svg"}, "no sweep file"},
                    Refused{{"a.csv", "-o", "p.pdf"}, ".svg or .png"}, Refused{{"a.csv", "-o", "svg"}, ".svg or .png"},
                    Refused{{"a.csv", "-o"}, "expects a value"},
                    Refused{{"a.csv", "-o", "p.svg", "-o", "q.svg"}, "given twice"},
                    Refused{{"a.csv", "--reference", "r.csv"}, "needs --tolerance"},
                    Refused{{"a.csv", "--tolerance", "1"}, "needs --reference"},
                    Refused{{"a.csv", "--reference", "r.csv", "--tolerance", "-1"}, "0 or more"},
                    Refused{{"a.csv", "--reference", "r.csv", "--tolerance", "1dB"}, "0 or more"},
                    Refused{{"a.csv", "--reference", "r.csv", "--tolerance", "nan"}, "0 or more"},
                    Refused{{"a.csv", "--verbose"}, "unknown option"},
                    Refused{{"a.csv", "b.csv", "--csv", "out.csv"}, "one sweep file; 2 are given"},
                    Refused{{"a.csv", "--csv"}, "expects a value"},
                    Refused{{"a.csv", "--margins=yes"}, "takes no value"}));

}  // namespace
