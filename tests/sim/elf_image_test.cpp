// The ELF reader on small hand-made files: what it takes from a sound one, and damaged headers
// refused with a message instead of a wild read or an unbounded copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_image.h"

namespace ds203::test {
namespace {

// An ARM executable of `segments` loadable segments, each naming the `payload` bytes that follow
// the headers, with no section headers.
std::vector<uint8_t> small_elf(unsigned segments, const std::string& payload) {
    const uint32_t phoff = 52, data = phoff + 32 * segments;
    std::vector<uint8_t> f(data + payload.size(), 0);
    auto u16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
    u16(16, 2);       // ET_EXEC
    u16(18, 40);      // EM_ARM
    u32(24, 0x08024101);
    u32(28, phoff);
    u16(42, 32);
    u16(44, uint16_t(segments));
    for (unsigned i = 0; i < segments; ++i) {
        const size_t ph = phoff + 32 * i;
        u32(ph, 1);  // PT_LOAD
        u32(ph + 4, data);
        u32(ph + 8, 0x08024000);
        u32(ph + 12, 0x08024000);
        u32(ph + 16, uint32_t(payload.size()));
        u32(ph + 20, uint32_t(payload.size()) + 16);
    }
    std::memcpy(&f[data], payload.data(), payload.size());
    return f;
}

TEST(ElfImage, ReadsTheSegmentsAndTheEntry) {
    std::string error;
    const auto image = ElfImage::parse(small_elf(1, "code"), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->entry(), 0x08024101u);
    ASSERT_EQ(image->segments().size(), 1u);
    EXPECT_EQ(image->segments()[0].bytes, (std::vector<uint8_t>{'c', 'o', 'd', 'e'}));
    EXPECT_EQ(image->segments()[0].memory_size, 20u);
    EXPECT_TRUE(image->symbols().empty());
}

TEST(ElfImage, DamagedHeadersAreRefusedWithAMessage) {
    auto cut = small_elf(1, "code");
    cut.resize(cut.size() - 1);
    auto no_segments = small_elf(1, "code");
    no_segments[44] = 0;
    auto wider = small_elf(1, "code");
    wider[52 + 16] = 0xFF;  // p_filesz past the end of the file
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* says;
    };
    const Case cases[] = {
        {"empty", {}, "not an ELF file"},
        {"cut short", cut, "lies outside the file"},
        {"no program headers", no_segments, "no program headers"},
        {"a segment past the end", wider, "lies outside the file"},
        // 2,000 headers naming the same 4 KiB: each would be copied, 8 MB from a 68 KB file (and
        // 65,535 headers over a 64 MiB file 4 TiB).
        {"segments sharing their bytes", small_elf(2000, std::string(4096, 'x')), "more bytes than the file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ElfImage::parse(c.file, error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace ds203::test
