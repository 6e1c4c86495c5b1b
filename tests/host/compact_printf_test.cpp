// The compact formatter: conversions, flags and widths, the bounded buffer and its count, the sink.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "compact_printf.h"

namespace {

// Formats into a roomy buffer. Not declared as printf-like, so that formats the compiler would
// reject (unknown conversions, "-" and "+") reach the formatter.
std::string fmt(const char* format, ...) {
    char buffer[256];
    va_list va;
    va_start(va, format);
    // The bounded formatter takes the va_list as its last argument, so this wrapper covers the
    // same path as a direct call with variable arguments.
    const int n = compact::vsnprintf(buffer, sizeof buffer, format, va);
    va_end(va);
    // The returned count includes characters that did not fit, so this check fails if a case
    // outgrows the 256 bytes, and also if the output holds an embedded terminator.
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer)) << format;
    return buffer;
}

// The got field is an owned string, so every fmt call has finished while the table is being built;
// the loop afterwards only compares.
struct Case {
    const char* what;
    std::string got;
    std::string want;
};

TEST(CompactPrintf, FormatsByItsRules) {
    // A writable array instead of a literal, so that a formatter which changed its string argument
    // in place would be caught by the check after the loop.
    char text[] = "abc";
    // Several rows prove their point through the argument that follows. In "%+d%d" with 3 the plus
    // ends the first conversion without output or argument, the d is copied as text, and the
    // second conversion still finds the 3, which gives "d3". Prefixes count towards the width:
    // "%#06X" with 255 has two characters of prefix and two digits, so two zeros go between them
    // to reach six.
    const Case cases[] = {
        {"plain text, no line-end translation", fmt("a\r\nb\tc"), "a\r\nb\tc"},
        {"zero", fmt("%d", 0), "0"},
        {"negative", fmt("%d", -5), "-5"},
        {"i is d", fmt("%i", 42), "42"},
        {"most negative", fmt("%d", INT_MIN), "-2147483648"},
        {"largest signed", fmt("%d", INT_MAX), "2147483647"},
        {"largest unsigned", fmt("%u", 0xFFFFFFFFu), "4294967295"},
        {"negative as unsigned", fmt("%u", -1), "4294967295"},
        {"hex lower", fmt("%x", 0xDEADBEEFu), "deadbeef"},
        {"hex upper", fmt("%X", 0xDEADBEEFu), "DEADBEEF"},
        {"hex largest", fmt("%x", 0xFFFFFFFFu), "ffffffff"},
        {"octal largest", fmt("%o", 0xFFFFFFFFu), "37777777777"},
        {"octal", fmt("%o", 8), "10"},
        {"hex power of the base", fmt("%x", 0x10000000u), "10000000"},
        {"long is int", fmt("%ld %lu %lx", 7, 8u, 255u), "7 8 ff"},
        // Widths and zero fill; a field is never cut.
        {"width below length", fmt("%2d", 123), "123"},
        {"width with sign", fmt("%3d", -5), " -5"},
        {"zero fill after sign", fmt("%03d", -5), "-05"},
        {"wide field", fmt("%10d", 12345), "     12345"},
        {"zero fill", fmt("%02d", 7), "07"},
        {"width equals length", fmt("%5u", 12345u), "12345"},
        {"width of several digits", fmt("%12x", 0xABCu), "         abc"},
        {"zero fill of three places", fmt("FREQ%03d.CSV", 42), "FREQ042.CSV"},
        // The alternate form.
        {"alt hex", fmt("%#x", 255), "0xff"},
        {"alt hex upper", fmt("%#X", 255), "0XFF"},
        {"alt zero fill counts the prefix", fmt("%#06X", 255), "0X00FF"},
        {"flags in any order", fmt("%0#6x", 255), "0x00ff"},
        {"alt space fill", fmt("%#6x", 255), "  0xff"},
        {"alt prefix wider than width", fmt("%#3x", 255), "0xff"},
        {"alt octal", fmt("%#o", 8), "010"},
        {"alt octal width", fmt("%#5o", 8), "  010"},
        {"alt octal zero", fmt("%#o", 0), "00"},
        {"alt hex zero", fmt("%#x", 0), "0x0"},
        {"alt has no decimal form", fmt("%#5d", 5), "    5"},
        // Characters: low 8 bits, width and flags do not apply.
        {"char", fmt("%c", 'A'), "A"},
        {"char low 8 bits", fmt("%c", 0x141), "A"},
        {"char ignores width", fmt("[%5c]", 'x'), "[x]"},
        // Strings: width and zero fill apply.
        {"string", fmt("%s", "abc"), "abc"},
        {"string width", fmt("%5s", "abc"), "  abc"},
        {"string zero fill", fmt("%05s", "abc"), "00abc"},
        {"empty string width", fmt("[%3s]", ""), "[   ]"},
        {"string longer than width", fmt("%2s", "abcd"), "abcd"},
        {"no alternate form for strings", fmt("%#x%#5s", 1, "ab"), "0x1   ab"},
        {"string then number", fmt("%s%d", text, 42), "abc42"},
        {"number, string, number", fmt("%d%s%d", 1, "ab", 23), "1ab23"},
        // Percent and unknown conversions.
        {"percent", fmt("100%%"), "100%"},
        {"percent ignores width", fmt("[%5%]"), "[%]"},
        {"unknown letter takes no argument", fmt("%q%d", 7), "7"},
        {"minus is no flag", fmt("%-5d|%d", 9), "5d|9"},
        {"plus is no flag", fmt("%+d%d", 3), "d3"},
        {"space is no flag", fmt("% d%d", 3), "d3"},
        {"no precision", fmt("%.2d%d", 3), "2d3"},
        {"end right after percent", fmt("abc%"), "abc"},
        {"end after flags", fmt("ab%0#"), "ab"},
        {"end after width", fmt("ab%12"), "ab"},
        {"end after l", fmt("ab%l"), "ab"},
        {"several conversions", fmt("%d/%u/%x/%c/%s", -1, 2u, 0x1fu, 'z', "end"), "-1/2/1f/z/end"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which rule was
    // broken.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_STREQ(text, "abc") << "a string argument is left unchanged";
}

TEST(CompactPrintf, BoundedBufferKeepsTheHeadAndCountsAll) {
    // With a size of 55 the buffer can hold 54 of these 71 characters and the terminator, while
    // the result must still be 71.
    const std::string text71(71, 'x');
    // The size includes the terminator, and result is the full length of the output before any
    // cut. A null arg stands for a row whose format gets the integer 5 instead of a string.
    struct Bounded {
        const char* what;
        uint32_t size;
        const char* format;
        const char* arg;
        std::string stored;
        int result;
    };
    const Bounded cases[] = {
        {"file name", 13, "FREQ%03d.CSV", nullptr, "FREQ005.CSV", 11},
        {"status line cut", 55, "%s", text71.c_str(), std::string(54, 'x'), 71},
        {"exact fit", 4, "%s", "abc", "abc", 3},
        {"one short", 3, "%s", "abc", "ab", 3},
        {"terminator only", 1, "%s", "abc", "", 3},
        {"empty output", 8, "", nullptr, "", 0},
    };
    for (const auto& c : cases) {
        // Larger than the largest size in the table, so there are real bytes behind the declared
        // end that can be inspected.
        char buffer[128];
        // The fill character occurs in none of the expected texts, so a byte that still holds it
        // was not written.
        std::memset(buffer, '#', sizeof buffer);
        // The two calls differ only in the type of the last argument: "%s" needs the pointer and
        // "%03d" the integer. The empty format consumes neither.
        const int n = c.arg ? compact::snprintf(buffer, c.size, c.format, c.arg)
                            : compact::snprintf(buffer, c.size, c.format, 5);
        EXPECT_EQ(n, c.result) << c.what;
        EXPECT_EQ(std::string(buffer), c.stored) << c.what;
        // Starts at the first byte after the declared size. For size 1 only the terminator in byte
        // 0 may change, and bytes 1 to 127 must still hold the fill.
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << c.what << ": byte " << i << " lies outside the buffer";
    }
}

TEST(CompactPrintf, SizeZeroStoresNothing) {
    // With size zero there is no room even for a terminator, so all four marks must survive while
    // the count is still that of the full text.
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(compact::snprintf(buffer, 0, "%d", 12345), 5);
    // The explicit length of 4 is needed because no terminator was stored; reading this array as a
    // C string would run past its end.
    EXPECT_EQ(std::string(buffer, 4), "####");
    // A null buffer goes with size zero, so a caller can measure a text before it has storage for
    // it.
    EXPECT_EQ(compact::snprintf(nullptr, 0, "%s", "abc"), 3);
}

// Keeps the pointer of every callback beside the character, so a test can check both the text and
// what the formatter passed along with it.
struct Sink {
    std::vector<void*> pointers;
    std::string out;
};

// The opaque pointer given to tfp_format comes back here with each character; it must be a Sink,
// since the cast does not check it.
void record(void* putp, char c) {
    auto* sink = static_cast<Sink*>(putp);
    sink->pointers.push_back(putp);
    sink->out.push_back(c);
}

// Turns variable arguments into the va_list that tfp_format takes, and uses the sink itself as the
// opaque pointer.
void format_to(Sink* sink, const char* format, ...) {
    va_list va;
    va_start(va, format);
    compact::tfp_format(sink, record, format, va);
    va_end(va);
}

TEST(CompactPrintf, SinkGetsEveryCharacterInOrderWithItsPointer) {
    Sink sink;
    // Produces nine characters: four digits with zero fill, the semicolon, two letters and the two
    // line-end characters, so fill and plain text pass through the callback as well as converted
    // digits.
    format_to(&sink, "%04d;%s\r\n", 7, "ok");
    EXPECT_EQ(sink.out, "0007;ok\r\n");
    // One pointer was stored per callback, so equal sizes mean that each callback delivered one
    // character.
    ASSERT_EQ(sink.pointers.size(), sink.out.size());
    for (void* p : sink.pointers) EXPECT_EQ(p, &sink);
}

}  // namespace
