// ELF32 reading for the simulator: only what loading and naming need, with every offset checked
// against the file's size so that a damaged file gives an error instead of a wild read.
#include "elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ds203 {
namespace {

// Turns an ARM ELF file into an ElfImage that holds segments, symbols and the entry point. Loading
// opens and checks the file, reads it whole into memory and hands the bytes to parsing, which
// walks the program headers first and the section headers afterwards. The file's bytes are read
// through a small reader whose accessors do no checking, so a range check has to come before each
// group of reads. Damage to the header or the segments fails the parse, while a damaged symbol
// table leaves the image without symbols.
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint16_t EM_ARM = 40;
constexpr uint8_t STT_NOTYPE = 0;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;

// Reads fields at byte offsets into the file. The accessors trust their offset, so the caller must
// first cover it with has(). Copying with memcpy allows fields at unaligned offsets, and the
// values come out in the host's byte order.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& data) : data_(data) {}
    // The arguments are 64 bits wide, so adding two 32-bit fields from the file cannot wrap:
    // 0xFFFFFFF0 + 0x20 gives 0x100000010 and fails, where 32-bit arithmetic would give 0x10.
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
    // A reference, not a copy: the vector must outlive the reader and must not be resized while
    // pointers from at() are in use.
    const std::vector<uint8_t>& data_;
};

}  // namespace

// Errors found here name the path themselves; those from parse() get it as a prefix at the end.
std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    // Without blocking: opening a FIFO would wait for a writer. What was opened is then checked,
    // not what the name pointed to a moment before.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the image " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Closes the descriptor on each of the returns below, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the image " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the image " + path + " is " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") +
                "; expected an ELF file";
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so the reported size cannot ask for more than the
    // limit plus one byte.
    if (uint64_t(st.st_size) > MAX_FILE_BYTES) {
        error = "the image " + path + " holds " + std::to_string(st.st_size) + " bytes, more than the " +
                std::to_string(MAX_FILE_BYTES >> 20) + " MiB an image may have";
        return std::nullopt;
    }
    // Up to one byte past the limit, so that a file that grows meanwhile is still caught.
    std::vector<uint8_t> file(size_t(st.st_size) + 1);
    size_t got = 0;
    // The buffer starts one byte larger than the reported size, so an unchanged file leaves room
    // and the loop ends on a read of 0. A read may return less than asked for, hence the running
    // count.
    while (got < file.size()) {
        const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the image " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += size_t(n);
        if (got > MAX_FILE_BYTES) {
            error = "the image " + path + " grows past the " + std::to_string(MAX_FILE_BYTES >> 20) +
                    " MiB an image may have";
            return std::nullopt;
        }
        // A full buffer means the file has grown since fstat. The size doubles up to the limit
        // plus one; as `got` is within the limit here, the buffer always gets larger and the next
        // read has room.
        if (got == file.size()) file.resize(std::min<size_t>(2 * file.size(), MAX_FILE_BYTES + 1));
    }
    // Drops the spare bytes, so that the range checks in parse() measure what was really read.
    file.resize(got);
    auto image = parse(file, error);
    if (!image) error = path + ": " + error;
    return image;
}

// Fills a local image and returns it only when the header and all loadable segments hold up, so a
// caller does not see a half-read one.
std::optional<ElfImage> ElfImage::parse(const std::vector<uint8_t>& file, std::string& error) {
    Reader r(file);
    // The 52 bytes are the whole ELF32 header, so the header fields below need no further check.
    // The string is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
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

    // An entry must have at least the 32 bytes read below; larger entries are stepped over by
    // their stated size. With phoff 52, size 32 and 2 entries, the table has to fit in bytes 52 to
    // 115.
    if (phnum == 0 || phentsize < 32 || !r.has(phoff, uint64_t(phentsize) * phnum)) {
        error = "no program headers";
        return std::nullopt;
    }
    uint64_t loaded = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (r.u32(ph) != PT_LOAD) continue;
        const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12);
        const uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
        // A segment may have fewer bytes in the file than in memory, even none, but not more: the
        // difference is the zeroed tail.
        if (!r.has(offset, filesz) || filesz > memsz) {
            error = "a loadable segment lies outside the file";
            return std::nullopt;
        }
        // Segments do not share their bytes in the file; 65535 headers naming the whole file
        // would otherwise copy it as often.
        loaded += filesz;
        // Tested before the copy: in a file of 1000 bytes, two segments of 600 make 1200, and the
        // second is refused without being copied.
        if (loaded > file.size()) {
            error = "the loadable segments together hold more bytes than the file";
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
            // The first symbol table decides: whether it is read or found damaged, the loop ends
            // with it.
            if (r.u32(sh + 4) != SHT_SYMTAB) continue;
            const uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
            const uint32_t entsize = r.u32(sh + 36);
            // The link is the section index of the string table. Keeping it below shnum means that
            // its header lies inside the table already checked, so it can be read without another
            // check.
            if (link >= shnum || entsize < 16 || !r.has(offset, size)) break;
            const uint64_t strsh = shoff + uint64_t(link) * shentsize;
            const uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
            if (!r.has(stroff, strsize)) break;
            // Steps by the stated entry size and stops before a partial entry: with size 40 and
            // entsize 16, entries at 0 and 16 are read and the last 8 bytes ignored.
            for (uint32_t e = 0; e + entsize <= size; e += entsize) {
                const uint64_t sym = offset + e;
                const uint32_t name = r.u32(sym);
                const uint8_t type = r.u8(sym + 12) & 0xF;
                // The low four bits of this byte are the type and the high four the binding: 0x12
                // is a function with binding 1. Any binding but local counts as global here, weak
                // ones too.
                const bool global = (r.u8(sym + 12) >> 4) != 0;
                // Functions, objects, and global labels of assembler code.
                if (!(type == STT_FUNC || type == STT_OBJECT || (type == STT_NOTYPE && global)) || name >= strsize)
                    continue;
                const char* text = reinterpret_cast<const char*>(r.at(stroff + name));
                if (text[0] == '$') continue;  // mapping symbols
                // Bounded by the end of the string table, since a damaged table may lack the final
                // zero byte. The test of `name` above leaves at least one byte to look at.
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

// A linear search that returns the first match in table order, which matters when several local
// symbols share a name. The pointer refers into this image and lasts no longer than its symbol
// list.
const ElfSymbol* ElfImage::find(const std::string& name) const {
    for (const ElfSymbol& s : symbols_)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace ds203
