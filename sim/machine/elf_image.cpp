// ELF32 reading for the simulator: only what loading and naming need, with every offset checked
// against the file's size so that a damaged file gives an error instead of a wild read.
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace ds203 {
namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint16_t EM_ARM = 40;
constexpr uint8_t STT_NOTYPE = 0;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}
    bool has(uint64_t offset, uint64_t size) const { return offset + size <= data_.size(); }
    uint32_t u32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, data_.data() + offset, 4);
        return v;
    }
    uint16_t u16(uint64_t offset) const {
        uint16_t v;
        std::memcpy(&v, data_.data() + offset, 2);
        return v;
    }
    uint8_t u8(uint64_t offset) const { return data_[offset]; }
    const uint8_t* at(uint64_t offset) const { return data_.data() + offset; }

private:
    const std::vector<uint8_t>& data_;
};

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the image " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = parse(file, error);
    if (!image) error = path + ": " + error;
    return image;
}

std::optional<ElfImage> ElfImage::parse(const std::vector<uint8_t>& file, std::string& error) {
    Reader r(file);
    if (!r.has(0, 52) || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0) {
        error = "not an ELF file";
        return std::nullopt;
    }
    if (r.u8(4) != 1 || r.u8(5) != 1) {
        error = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    if (r.u16(18) != EM_ARM) {
        error = "not an ARM executable";
        return std::nullopt;
    }
    ElfImage image;
    image.entry_ = r.u32(24);
    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46), shnum = r.u16(48);

    if (phnum == 0 || phentsize < 32 || !r.has(phoff, uint64_t(phentsize) * phnum)) {
        error = "no program headers";
        return std::nullopt;
    }
    for (unsigned i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (r.u32(ph) != PT_LOAD) continue;
        const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12);
        const uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
        if (!r.has(offset, filesz) || filesz > memsz) {
            error = "a loadable segment lies outside the file";
            return std::nullopt;
        }
        ElfSegment s;
        s.load_address = paddr;
        s.run_address = vaddr;
        s.bytes.assign(r.at(offset), r.at(offset) + filesz);
        s.memory_size = memsz;
        image.segments_.push_back(std::move(s));
    }
    if (image.segments_.empty()) {
        error = "no loadable segment";
        return std::nullopt;
    }

    // The symbol table is optional (a stripped image still runs; calls by name then fail).
    if (shnum != 0 && shentsize >= 40 && r.has(shoff, uint64_t(shentsize) * shnum)) {
        for (unsigned i = 0; i < shnum; ++i) {
            const uint64_t sh = shoff + uint64_t(i) * shentsize;
            if (r.u32(sh + 4) != SHT_SYMTAB) continue;
            const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
            const uint32_t entsize = r.u32(sh + 36);
            if (link >= shnum || entsize < 16 || !r.has(offset, size)) break;
            const uint64_t strsh = shoff + uint64_t(link) * shentsize;
            const uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
            if (!r.has(stroff, strsize)) break;
            for (uint32_t e = 0; e + entsize <= size; e += entsize) {
                const uint64_t sym = offset + e;
                const uint32_t name = r.u32(sym);
                const uint8_t type = r.u8(sym + 12) & 0xF;
                const bool global = (r.u8(sym + 12) >> 4) != 0;
                // Functions, objects, and global labels of assembler code.
                if (!(type == STT_FUNC || type == STT_OBJECT || (type == STT_NOTYPE && global)) || name >= strsize)
                    continue;
                const char* text = reinterpret_cast<const char*>(r.at(stroff + name));
                if (text[0] == '$') continue;  // mapping symbols
                const size_t length = strnlen(text, strsize - name);
                ElfSymbol s;
                s.name.assign(text, length);
                s.value = r.u32(sym + 4);
                s.size = r.u32(sym + 8);
                s.function = type == STT_FUNC;
                if (!s.name.empty()) image.symbols_.push_back(std::move(s));
            }
            break;
        }
    }
    return image;
}

const ElfSymbol* ElfImage::find(const std::string& name) const {
    for (const ElfSymbol& s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace ds203
