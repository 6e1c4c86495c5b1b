// The hard-fault report through the fake BIOS: red screen, beeper off, and the text layout (rows,
// columns, hex digits) over a synthetic stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Interrupt.h"
#include "fake_bios.h"
#include "fake_registers.h"

namespace {

// Drives the hard-fault handler with made-up stack contents and register values, and compares the
// lines it draws. A fixture test places eight stacked registers in the static array ram, points
// the fake stack pointer at them and calls HardFaultException. The halt hook leaves the handler by
// throwing Halted, which raise expects, and the recorded texts are then returned as pairs of row
// and text. The remaining tests call the character and hex output or the NMI entry directly;
// characters collect in a line buffer and are drawn at a newline or when it is full.
struct Halted {};
[[noreturn]] void leave_halt() { throw Halted{}; }

// Static, so that its addresses fit the 32-bit words the report prints.
alignas(8) uint32_t ram[64];
// One past the last word: the stack top handed to the handler, and not itself readable.
uint32_t* const ram_top = ram + 64;

std::string hex8(uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The stacked r0, r1, r2, r3, r12, LR, PC, xPSR of the synthetic fault.
constexpr uint32_t STACKED[8] = {0x00000001, 0xDEADBEEF, 0x0000abcd, 0x12345678,
                                 0xCAFEF00D, 0x0802411B, 0x08024A3C, 0x01000000};

class FaultReport : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        host_fault_reset();
        // Each word carries its own index, so a dump taken from the wrong place shows: ram[24]
        // reads A5000018.
        for (uint32_t i = 0; i < 64; ++i) ram[i] = 0xA5000000u + i;
        host_SCB.HFSR = 0x40000000u;
        host_SCB.CFSR = 0x00008200u;
        // raise sets the stack pointer later, as it differs between tests; the stack top and the
        // halt hook are the same for all of them.
        host_fault = {nullptr, ram_top, leave_halt};
    }

    // Lays the stacked registers at sp, raises the fault and returns the report's lines.
    std::vector<std::pair<int, std::string>> raise(uint32_t* sp) {
        // sp needs at least eight words below ram_top, so ram_top - 8 is the highest value
        // allowed.
        for (int i = 0; i < 8; ++i) sp[i] = STACKED[i];
        host_fault.msp = sp;
        // The handler must end in the halt hook. A plain return would fail here.
        EXPECT_THROW(HardFaultException(), Halted);
        std::vector<std::pair<int, std::string>> lines;
        for (const auto& t : fake::texts()) {
            // Column, colour and mode are the same for all lines, so they are checked here and
            // left out of the result.
            EXPECT_EQ(t.x, 10);
            EXPECT_EQ(t.color, 0xFFFF);
            EXPECT_EQ(t.mode, 0);
            lines.emplace_back(t.y, t.text);
        }
        return lines;
    }

    // The report's lines above the stack dump, for a fault with stack pointer sp.
    static std::vector<std::pair<int, std::string>> head(const uint32_t* sp) {
        // Lines are 14 pixels apart, from 220 down to 136. PC and LR are the seventh and sixth
        // stacked words, and r2 is stored as 0000abcd but shown in upper case.
        return {
            {220, "                    HARDFAULT                "},
            {206, "SP: " + hex8(address(sp)) + "  PC: 08024A3C  LR: 0802411B"},
            {192, "REGS: r0 00000001, r1 DEADBEEF"},
            {178, "      r2 0000ABCD, r3 12345678, r12 CAFEF00D"},
            {164, "SCB HFSR: 40000000"},
            {150, "SCB CFSR: 00008200"},
            {136, "STACK DUMP:"},
        };
    }
};

TEST_F(FaultReport, PaintsTheScreenRedAndSilencesTheBeeperFirst) {
    raise(ram + 16);
    const auto& calls = fake::calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "Point_SCR");
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0, 0}));
    // Both fills continue from the one point set at the start, 48000 pixels each and 96000
    // together.
    for (size_t i : {size_t{1}, size_t{2}}) {
        EXPECT_EQ(calls[i].name, "LCD_Fill");
        EXPECT_EQ(calls[i].args, (std::vector<uint32_t>{0x001F, 48000}));
    }
    EXPECT_EQ(calls[3].name, "Set");
    EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{SET_BEEPER, 0}));
    for (size_t i = 4; i < calls.size(); ++i) EXPECT_EQ(calls[i].name, "Display_Str");
    // 0x001F is red here, with the red part in the low five bits. The check can follow the texts
    // because the fake records them without changing pixels.
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) ASSERT_EQ(fake::pixel(x, y), 0x001F) << x << ", " << y;
}

TEST_F(FaultReport, ShowsRegistersAndThirtyTwoStackWords) {
    // The dump takes 32 words, ram[16] to ram[47], so it ends well below the stack top.
    uint32_t* sp = ram + 16;
    auto want = head(sp);
    for (int row = 0; row < 8; ++row) {
        std::string line;
        for (int i = 4 * row; i < 4 * row + 4; ++i)
            line += (line.empty() ? "" : " ") + hex8(i < 8 ? STACKED[i] : 0xA5000000u + 16 + static_cast<uint32_t>(i));
        want.emplace_back(122 - 14 * row, line);
    }
    // The last dump row is at 122 - 98 = 24, and one empty line follows 14 pixels below it.
    want.emplace_back(10, "");
    EXPECT_EQ(raise(sp), want);
}

TEST_F(FaultReport, WordsAtAndAboveTheStackTopAreNotRead) {
    uint32_t* sp = ram_top - 8;  // 32 bytes below the stack top: just the stacked registers
    auto want = head(sp);
    want.emplace_back(122, "00000001 DEADBEEF 0000ABCD 12345678");
    want.emplace_back(108, "CAFEF00D 0802411B 08024A3C 01000000");
    // The ninth word would lie exactly at ram_top, so the remaining 24 words appear as dashes
    // while the layout keeps its eight rows.
    for (int row = 2; row < 8; ++row) want.emplace_back(122 - 14 * row, "-------- -------- -------- --------");
    want.emplace_back(10, "");
    EXPECT_EQ(raise(sp), want);
}

TEST_F(FaultReport, LineBufferHoldsSixtyThreeCharactersAndLosesNone) {
    const std::string text(63 + 5, 'a');
    std::string longer = text;
    // Marks the 64th character, the first that no longer fits, so that a lost or doubled one shows
    // at the start of the second line.
    longer[63] = 'B';
    putstring(longer.c_str());
    // The first 63 characters are drawn once the buffer is full; the other five wait for this
    // newline.
    _putc('\n');
    const auto& texts = fake::texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, std::string(63, 'a'));
    EXPECT_EQ(texts[0].y, 220);
    EXPECT_EQ(texts[1].text, "Baaaa");
    EXPECT_EQ(texts[1].y, 206);
}

TEST(FaultHex, DigitsAreUpperCaseAndWordsKeepLeadingZeros) {
    const std::string digits = "0123456789ABCDEF";
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(hexnibble(n), digits[n]);

    // This test has no fixture, so it clears the fakes and the report's position itself.
    fake::reset();
    host_fault_reset();
    const uint32_t words[] = {0x0000000Au, 0xFEDCBA98u, 0u};
    for (uint32_t w : words) puthex(&w, 4);
    const uint16_t half = 0x0B0C;
    // The size in bytes sets the number of digits, here four. They follow the value and not the
    // byte order in memory, so 0x0B0C gives 0B0C on a little-endian host as well.
    puthex(&half, 2);
    _putc('\n');
    ASSERT_EQ(fake::texts().size(), 1u);
    EXPECT_EQ(fake::texts()[0].text, "0000000AFEDCBA98000000000B0C");
}

TEST(FaultEntries, NmiReturnsAndLeavesEverythingAlone) {
    fake::reset();
    // A value other than zero, so that both a count and a reset of the tick would be noticed.
    vu32Tick = 1234;
    NMIException();
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(vu32Tick, 1234u);
}

}  // namespace
