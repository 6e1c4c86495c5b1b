// ds203-sim's --window and --scale on the command line: what they default, what they change of
// the other options, and what they refuse with a reason.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using Args = std::vector<std::string>;

// Each row is parsed on its own and compared in full, so a row also pins the options it does not
// mention: plain "a.elf" must still give scale 2 and a limit of 600.
TEST(WindowOptions, DefaultsAndWhatTheyChange) {
    struct Case {
        const char* name;
        Args args;
        bool window;
        int scale;
        std::string actions;
        double time_limit;
    };
    // The image and the options come in differing orders, because the window's defaults must not
    // depend on where --window stands: "--actions fast,save-csv" before it and "--time-limit 30"
    // after it both survive.
    const Case cases[] = {
        {"without a window nothing changes", {"a.elf"}, false, 2, "save-csv,save-bmp", 600},
        {"a window: no actions, no time limit, scale 2", {"--window", "a.elf"}, true, 2, "", 0},
        {"actions and a limit given are kept", {"--actions", "fast,save-csv", "--window", "--time-limit", "30", "a.elf"},
         true, 2, "fast,save-csv", 30},
        {"an empty action list given", {"--window", "--actions=", "a.elf"}, true, 2, "", 0},
        {"a scale", {"a.elf", "--window", "--scale", "3"}, true, 3, "", 0},
        {"the largest scale, as NAME=VALUE", {"--scale=8", "--window", "a.elf"}, true, 8, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto cl = ds203::parse_command_line(c.args, error);
        // Stops the whole test on a refusal, since the checks below dereference the result.
        ASSERT_TRUE(cl) << error;
        EXPECT_EQ(cl->window, c.window);
        EXPECT_EQ(cl->scale, c.scale);
        EXPECT_EQ(cl->actions, c.actions);
        EXPECT_EQ(cl->time_limit, c.time_limit);
        EXPECT_EQ(cl->image, "a.elf");
    }
}

TEST(WindowOptions, RefusedWithAReason) {
    struct Case {
        Args args;
        std::string message;
    };
    // 0 and 9 lie just outside the accepted range; "-1" must be read as the value of --scale, not
    // as another option. The first row is refused although 2 is the default scale.
    const Case cases[] = {
        {{"--scale", "2", "a.elf"}, "--scale is for --window"},
        {{"--window", "--scale", "0", "a.elf"}, "--scale wants a whole number from 1 to 8, got '0'"},
        {{"--window", "--scale", "9", "a.elf"}, "--scale wants a whole number from 1 to 8, got '9'"},
        {{"--window", "--scale", "2.5", "a.elf"}, "--scale wants a whole number from 1 to 8, got '2.5'"},
        {{"--window", "--scale", "-1", "a.elf"}, "--scale wants a whole number from 1 to 8, got '-1'"},
        {{"--window", "a.elf", "--scale"}, "--scale needs a value"},
        {{"--window=yes", "a.elf"}, "--window takes no value"},
        {{"--window", "--call", "f(1)", "a.elf"}, "--window and --call do not go together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string error;
        // Not fatal, so the message is still compared and the remaining rows still run.
        EXPECT_FALSE(ds203::parse_command_line(c.args, error));
        // The whole text must match, so rewording a message means changing its row.
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
