// The native calls against the image's own code, in layers: each native function gives the bits
// of the image's code run alone in the interpreter for millions of special and random arguments;
// that code run alone gives what the engine gives running it in the machine; and the self-check
// lets a differently compiled sinf and cosf run natively and catches a sinf that is not newlib's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "elf_image.h"
#include "isolated_call.h"
#include "machine.h"
#include "native_calls.h"
#include "native_functions.h"
#include "stub_device.h"

namespace ds203::test {
namespace {

std::optional<ElfImage> firmware() {
    const std::string elf = SIM_FIRMWARE_ELF;
    std::string error;
    return elf.empty() ? std::nullopt : ElfImage::load(elf, error);
}

std::optional<ElfImage> test_image(const std::string& name) {
    if (std::string(SIM_TEST_IMAGES).empty()) return std::nullopt;
    std::string error;
    return ElfImage::load(std::string(SIM_TEST_IMAGES) + "/" + name + ".elf", error);
}

std::string hex(const std::array<uint32_t, 4>& r) {
    char b[48];
    std::snprintf(b, sizeof b, "%08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32, r[0], r[1], r[2], r[3]);
    return b;
}

// Native against the image's code alone for `arguments`, on a few threads; what differed, the
// arguments checked and those the native call declined.
struct Comparison {
    uint64_t checked = 0, declined = 0;
    std::vector<std::string> differences;
};

Comparison compare(const ElfImage& image, const NativeFunction& fn, uint32_t entry,
                   const std::vector<std::array<uint32_t, 4>>& arguments) {
    Comparison result;
    std::mutex lock;
    std::atomic<size_t> next{0};
    constexpr size_t CHUNK = 4096;
    const auto shared = std::make_shared<const IsolatedImage>(image);
    auto work = [&] {
        IsolatedCall own(shared);
        uint64_t checked = 0, declined = 0;
        std::vector<std::string> differences;
        for (size_t start; (start = next.fetch_add(CHUNK)) < arguments.size();) {
            for (size_t i = start; i < std::min(arguments.size(), start + CHUNK); ++i) {
                uint32_t native[2] = {0, 0};
                if (!fn.run(arguments[i].data(), native)) {
                    ++declined;
                    continue;
                }
                const auto r = own.call(entry, arguments[i]);
                ++checked;
                const bool wide = words_of(fn.result) == 2;
                if (!r || r->r0 != native[0] || (wide && r->r1 != native[1]) || r->wrote_memory) {
                    char b[160];
                    if (r)
                        std::snprintf(b, sizeof b, "%s(%s): image %08" PRIX32 ":%08" PRIX32 "%s, native %08" PRIX32 ":%08" PRIX32,
                                      fn.name, hex(arguments[i]).c_str(), r->r1, r->r0,
                                      r->wrote_memory ? " (wrote memory)" : "", native[1], native[0]);
                    else
                        std::snprintf(b, sizeof b, "%s(%s): the image's code did not run alone", fn.name,
                                      hex(arguments[i]).c_str());
                    if (differences.size() < 5) differences.push_back(b);
                }
            }
        }
        const std::lock_guard<std::mutex> guard(lock);
        result.checked += checked;
        result.declined += declined;
        result.differences.insert(result.differences.end(), differences.begin(), differences.end());
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    return result;
}

// Every native function that the image links, each for a million arguments (a quarter of a
// million for the math functions of two arguments): the special values alone and paired, then
// pseudo-random ones of every kind (any bits, ordinary and tiny magnitudes, angles, whole numbers
// and halves), and for the functions of two floats results near the ends of the range.
TEST(NativeCallsDifferential, EachGivesTheBitsOfTheImagesOwnCodeForMillionsOfArguments) {
    const std::optional<ElfImage> image = firmware();
    if (!image) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    NativeCalls natives;
    std::vector<std::string> notes;
    natives.load(*image, false, notes);
    ASSERT_GE(natives.entries().size(), 20u);
    for (const char* needed : {"sinf", "cosf", "atan2f", "sqrtf", "log10f", "powf", "__aeabi_fadd", "__aeabi_fmul",
                               "__aeabi_i2f", "__aeabi_ddiv", "__aeabi_d2f"})
        EXPECT_NE(natives.at(image->find(needed)->value & ~1u, false), -1) << needed << " is not found in the image";
    uint64_t total = 0;
    for (const NativeCalls::Entry& e : natives.entries()) {
        const bool costly = e.cost > 2000 || (e.function->argument_count == 2 && e.function->result == Value::Float &&
                                              std::string(e.function->name).rfind("__aeabi", 0) != 0);
        const size_t count = costly ? 250'000 : 1'000'000;
        const Comparison c = compare(*image, *e.function, e.address, check_arguments(*e.function, count, 20261231));
        for (const std::string& d : c.differences) ADD_FAILURE() << d;
        // sqrtf and log10f decline their negative half (errno), powf a third (NaN, errno).
        EXPECT_GT(c.checked, count / 3) << e.function->name << ": the native call declined too many";
        std::printf("%-16s %8" PRIu64 " arguments the same, %7" PRIu64 " declined\n", e.function->name, c.checked,
                    c.declined);
        total += c.checked;
    }
    std::printf("%" PRIu64 " calls in all: every native result the image's own\n", total);
}

// The image's code run alone in the interpreter against the same code run on the engine in the
// machine (every instruction emulated), over the self-check's arguments, r0 compared: the
// differential test above compares with what the engine itself would give.
TEST(NativeCallsDifferential, TheImagesCodeRunAloneGivesWhatTheEngineGives) {
    const std::optional<ElfImage> image = firmware();
    if (!image) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    StubDevice device;
    MachineOptions options;
    options.emulate_all = true;
    options.interpret = false;
    Machine machine(device, options);
    std::string error;
    ASSERT_TRUE(machine.load(*image, error)) << error;
    ASSERT_TRUE(machine.run_to_symbol("main", error)) << error;
    IsolatedCall own(*image);
    for (const NativeFunction& fn : native_functions()) {
        const ElfSymbol* s = image->find(fn.name);
        if (!s) continue;
        int differ = 0;
        for (const std::array<uint32_t, 4>& args : check_arguments(fn, 400, 7)) {
            const auto alone = own.call(s->value, args);
            ASSERT_TRUE(alone) << fn.name << "(" << hex(args) << ")";
            const auto engine = machine.call(s->value, {args[0], args[1], args[2], args[3]}, error);
            ASSERT_TRUE(engine) << error;
            if (alone->r0 != *engine && ++differ <= 3)
                ADD_FAILURE() << fn.name << "(" << hex(args) << "): alone " << std::hex << alone->r0 << ", engine "
                              << *engine;
        }
    }
    EXPECT_EQ(machine.native_calls(), 0u);
}

// The image as built: every function that it links passes the self-check and runs natively.
TEST(NativeCallsSelfCheck, TheImageRunsEveryLinkedFunctionNatively) {
    const std::optional<ElfImage> image = firmware();
    if (!image) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    StubDevice device;
    Machine machine(device);
    std::string error;
    ASSERT_TRUE(machine.load(*image, error)) << error;
    EXPECT_TRUE(machine.notes().empty()) << machine.notes().front();
    ASSERT_TRUE(machine.run_to_symbol("main", error)) << error;
    const uint64_t before = machine.native_calls(), instructions = machine.instructions();
    const auto r = machine.call("sinf", {std::bit_cast<uint32_t>(0.5f)}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(*r, 0x3EF57744u);  // sin(0.5) as newlib rounds it
    EXPECT_EQ(machine.native_calls(), before + 1);
    EXPECT_EQ(machine.instructions(), instructions) << "the native call ran instructions of the image";
}

// Calls of sinf and cosf natively and with every instruction emulated, on the same image: the
// same bits, and the native side really native.
void expect_native_equals_emulated(const ElfImage& image, bool expect_native_sinf) {
    StubDevice native_device, emulated_device;
    MachineOptions emulate_all;
    emulate_all.emulate_all = true;
    Machine native(native_device), emulated(emulated_device, emulate_all);
    std::string error;
    ASSERT_TRUE(native.load(image, error)) << error;
    ASSERT_TRUE(emulated.load(image, error)) << error;
    ASSERT_TRUE(native.run_to_symbol("main", error)) << error;
    ASSERT_TRUE(emulated.run_to_symbol("main", error)) << error;
    for (const char* name : {"sinf", "cosf"}) {
        const NativeFunction& fn = *std::find_if(native_functions().begin(), native_functions().end(),
                                                 [&](const NativeFunction& f) { return std::string(f.name) == name; });
        const uint64_t calls = native.native_calls();
        int n = 0, unlike_newlib = 0;
        for (const std::array<uint32_t, 4>& args : check_arguments(fn, 300, 3)) {
            const auto a = native.call(name, {args[0]}, error);
            ASSERT_TRUE(a) << error;
            const auto b = emulated.call(name, {args[0]}, error);
            ASSERT_TRUE(b) << error;
            EXPECT_EQ(*a, *b) << name << "(" << std::hex << args[0] << ")";
            uint32_t newlib[2];
            unlike_newlib += fn.run(args.data(), newlib) && newlib[0] != *a;
            ++n;
        }
        if (std::string(name) == "cosf" || expect_native_sinf) {
            // Each call one native call, none of the image's code (which would call the helpers).
            EXPECT_GE(native.native_calls() - calls, uint64_t(n) * 9 / 10) << name << " did not run natively";
            EXPECT_LE(native.native_calls() - calls, uint64_t(n)) << name << " ran its own code";
            EXPECT_EQ(unlike_newlib, 0) << name;
        } else {
            EXPECT_GT(unlike_newlib, n / 2) << name << " gave newlib's results: it ran natively";
        }
    }
}

// newlib's sinf and cosf compiled at -O0 (other bytes, other instruction counts): the self-check
// finds them the same, they run natively, and they give what the image's code gives.
TEST(NativeCallsSelfCheck, SinfAndCosfCompiledOtherwiseRunNativelyWithTheImagesResults) {
    const std::optional<ElfImage> image = test_image("other_libm"), reference = firmware();
    if (!image || !reference) GTEST_SKIP() << "the test image other_libm or the firmware image is not built";
    ASSERT_NE(image->find("sinf"), nullptr);
    EXPECT_NE(image->find("sinf")->size, reference->find("sinf")->size) << "the same code as the library's";
    StubDevice device;
    Machine machine(device);
    std::string error;
    ASSERT_TRUE(machine.load(*image, error)) << error;
    EXPECT_TRUE(machine.notes().empty()) << machine.notes().front();
    expect_native_equals_emulated(*image, true);
}

// A sinf that is not newlib's: the self-check says so and the image's own sinf runs; cosf, the
// library's, still runs natively.
TEST(NativeCallsSelfCheck, ADifferentSinfIsFoundAndRunsAsTheImagesOwnCode) {
    const std::optional<ElfImage> image = test_image("wrong_sinf");
    if (!image) GTEST_SKIP() << "arm-none-eabi-g++ was not found: no test images";
    StubDevice device;
    Machine machine(device);
    std::string error;
    ASSERT_TRUE(machine.load(*image, error)) << error;
    ASSERT_EQ(machine.notes().size(), 1u);
    EXPECT_EQ(machine.notes()[0].rfind("sinf runs as the image's own code: for r0..r3 = ", 0), 0u) << machine.notes()[0];
    EXPECT_NE(machine.notes()[0].find("the image's code gives"), std::string::npos) << machine.notes()[0];
    expect_native_equals_emulated(*image, false);
}

// The self-check's verdicts and notes are those of one pass over each function's arguments in
// order (the first difference found), whatever the number of threads it runs on.
TEST(NativeCallsSelfCheck, TheVerdictsDoNotDependOnTheThreads) {
    const std::optional<ElfImage> image = test_image("wrong_sinf");
    if (!image) GTEST_SKIP() << "arm-none-eabi-g++ was not found: no test images";
    NativeCalls alone;
    std::vector<std::string> expected;
    alone.load(*image, true, expected, 1);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(expected[0].rfind("sinf runs as the image's own code: for r0..r3 = 7F7FFFFF ", 0), 0u) << expected[0];
    for (unsigned threads : {2u, 3u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        NativeCalls natives;
        std::vector<std::string> notes;
        natives.load(*image, true, notes, threads);
        EXPECT_EQ(notes, expected);
        ASSERT_EQ(natives.entries().size(), alone.entries().size());
        for (size_t i = 0; i < natives.entries().size(); ++i)
            EXPECT_EQ(natives.entries()[i].native, alone.entries()[i].native) << natives.entries()[i].function->name;
    }
}

// The cost measurement: each call of a native function's own code from the image's code (not from
// inside another native function) counted from its entry to its return, as many instructions as
// the same call run alone.
TEST(NativeCallsCosts, TheMeterCountsEachCallsOwnInstructions) {
    const std::optional<ElfImage> image = test_image("wait");
    if (!image) GTEST_SKIP() << "arm-none-eabi-g++ was not found: no test images";
    StubDevice device;
    MachineOptions options;
    options.measure_costs = true;
    Machine machine(device, options);
    std::string error;
    ASSERT_TRUE(machine.load(*image, error)) << error;
    ASSERT_TRUE(machine.run_to_symbol("main", error)) << error;
    // scaled_sum(a, b) is (a + b) * 0.5f: one __aeabi_fadd and one __aeabi_fmul of its own.
    const float a = 1.5f, b = 2.25f;
    for (int i = 0; i < 3; ++i) {
        const auto r = machine.call("scaled_sum", {std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)}, error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(*r, std::bit_cast<uint32_t>(1.875f));
    }
    EXPECT_EQ(machine.native_calls(), 0u) << "measuring runs every instruction emulated";
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    machine.write_costs(out, "the test");
    std::fclose(out);
    const std::string table(text, size);
    std::free(text);
    IsolatedCall own(*image);
    const auto fadd = own.call(image->find("__aeabi_fadd")->value,
                               {std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b), 0, 0});
    const auto fmul = own.call(image->find("__aeabi_fmul")->value,
                               {std::bit_cast<uint32_t>(a + b), std::bit_cast<uint32_t>(0.5f), 0, 0});
    ASSERT_TRUE(fadd && fmul);
    for (const auto& [name, n] :
         {std::pair{"__aeabi_fadd", fadd->instructions}, std::pair{"__aeabi_fmul", fmul->instructions}}) {
        char row[96];
        std::snprintf(row, sizeof row, "\n%s 3 %" PRIu64 " %" PRIu64 ".0 %" PRIu64 " run\n", name, n, n, n);
        EXPECT_NE(table.find(row), std::string::npos) << "no row" << row << "in\n" << table;
    }
    EXPECT_EQ(table.rfind("# the test\n", 0), 0u) << table;
}

}  // namespace
}  // namespace ds203::test
