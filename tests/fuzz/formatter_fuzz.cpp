// Fuzz target of the compact formatter: any format, any integer and string arguments, any buffer
// size. snprintf must never write past the buffer, must terminate it when the size is not 0, must
// store exactly the first size - 1 characters of the whole output and return its full length.
//
// Input: 2 bytes of buffer size, 4 x 4 bytes of integer arguments, then the format up to the first
// NUL, then the string arguments separated by NULs. The harness scans the format the way the
// formatter does to know which arguments each conversion takes, and passes exactly those, typed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compact_printf.h"

namespace {

// Conversions per call; a format with more is cut before the next one, so every va_arg has its
// argument. Each call shape is a separate instantiation: 3^0 + ... + 3^MAX_ARGS of them.
constexpr int MAX_ARGS = 5;
constexpr int INT_WORDS = 4;
constexpr int MAX_STRINGS = 3;
// Wider fields only make the run slow; their handling is the same code.
constexpr int32_t MAX_WIDTH = 4096;

enum class Arg { Int, Unsigned, String };

struct Input {
    uint32_t size = 0;
    int32_t words[INT_WORDS] = {};
    std::string format;
    std::vector<std::string> strings;
    std::vector<Arg> args;  // what the format takes, in order
};

[[noreturn]] void fail(const char* what, const Input& in) {
    std::fprintf(stderr, "formatter fuzz: %s (size %u, format \"%s\")\n", what, in.size, in.format.c_str());
    std::abort();
}

// Scans like the formatter: "%", flags 0 and #, decimal width, one l, the conversion; a NUL ends
// everything. Cuts the format before the conversion that would take argument MAX_ARGS + 1.
// False for a field wider than MAX_WIDTH.
bool scan_format(Input& in) {
    const std::string& f = in.format;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        const size_t start = i++;
        while (i < f.size() && (f[i] == '0' || f[i] == '#')) ++i;
        int32_t width = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            width = width * 10 + (f[i] - '0');
            if (width > MAX_WIDTH) return false;
            ++i;
        }
        if (i < f.size() && f[i] == 'l') ++i;
        if (i >= f.size()) break;
        const char conv = f[i++];
        Arg kind;
        switch (conv) {
            case 'd':
            case 'i':
            case 'c':
                kind = Arg::Int;
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                kind = Arg::Unsigned;
                break;
            case 's':
                kind = Arg::String;
                break;
            default:
                continue;  // "%", unknown letters: no argument
        }
        if (in.args.size() == MAX_ARGS) {
            in.format.resize(start);
            return true;
        }
        in.args.push_back(kind);
    }
    return true;
}

bool parse_input(const uint8_t* data, size_t size, Input& in) {
    constexpr size_t header = 2 + 4 * INT_WORDS;
    if (size < header) return false;
    in.size = static_cast<uint32_t>(data[0] | (data[1] << 8)) % 1024;
    for (int w = 0; w < INT_WORDS; ++w) std::memcpy(&in.words[w], data + 2 + 4 * w, 4);
    const char* text = reinterpret_cast<const char*>(data + header);
    const size_t text_size = size - header;
    const char* end = text + text_size;
    const char* nul = static_cast<const char*>(std::memchr(text, 0, text_size));
    in.format.assign(text, nul ? nul : end);
    for (const char* p = nul ? nul + 1 : end; p < end && in.strings.size() < MAX_STRINGS;) {
        const char* q = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        in.strings.emplace_back(p, q ? q : end);
        p = q ? q + 1 : end;
    }
    while (in.strings.size() < MAX_STRINGS) in.strings.emplace_back();
    return scan_format(in);
}

// Every argument text and the format live in heap blocks of their exact size, terminator included,
// so that reading one character past any of them is an overrun that ASan reports.
struct Blocks {
    std::vector<char*> blocks;
    char* copy(const std::string& s) {
        char* b = static_cast<char*>(std::malloc(s.size() + 1));
        std::memcpy(b, s.c_str(), s.size() + 1);
        blocks.push_back(b);
        return b;
    }
    ~Blocks() {
        for (char* b : blocks) std::free(b);
    }
};

struct Collector {
    std::string text;
};

void collect(void* putp, char c) { static_cast<Collector*>(putp)->text.push_back(c); }

void collect_format(Collector* out, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    compact::tfp_format(out, collect, fmt, va);
    va_end(va);
}

struct Call {
    const Input& in;
    const char* format;
    char* const* strings;

    // Formats twice with the same arguments: into a collecting sink (the reference output) and
    // through snprintf into an exact-size heap buffer, prefilled to see what was written.
    template <typename... A>
    void run(A... args) const {
        Collector whole;
        collect_format(&whole, format, args...);

        constexpr char FILL = static_cast<char>(0xA5);
        char* buffer = static_cast<char*>(std::malloc(in.size == 0 ? 1 : in.size));
        std::memset(buffer, FILL, in.size == 0 ? 1 : in.size);
        // A size of 0 gets a one-byte block that must stay untouched.
        const uint32_t size = in.size;
        const int n = compact::snprintf(buffer, size, format, args...);

        if (n < 0 || static_cast<size_t>(n) != whole.text.size()) fail("count differs from the whole output", in);
        if (size == 0) {
            if (buffer[0] != FILL) fail("size 0 but the buffer was written", in);
        } else {
            const size_t stored = std::min<size_t>(whole.text.size(), size - 1);
            if (std::memcmp(buffer, whole.text.data(), stored) != 0) fail("stored text is not the output's start", in);
            if (buffer[stored] != 0) fail("no terminator after the stored text", in);
            for (size_t i = stored + 1; i < size; ++i)
                if (buffer[i] != FILL) fail("a byte after the terminator was written", in);
        }
        std::free(buffer);
    }
};

// Builds the argument list of the call, one typed argument per conversion the format takes.
template <int Depth, typename... A>
void dispatch(const Call& call, size_t next, int words_used, int strings_used, A... args) {
    if constexpr (Depth == MAX_ARGS) {
        call.run(args...);
    } else {
        if (next == call.in.args.size()) {
            call.run(args...);
            return;
        }
        const int32_t word = call.in.words[words_used % INT_WORDS];
        switch (call.in.args[next]) {
            case Arg::Int:
                dispatch<Depth + 1>(call, next + 1, words_used + 1, strings_used, args..., word);
                break;
            case Arg::Unsigned:
                dispatch<Depth + 1>(call, next + 1, words_used + 1, strings_used, args..., static_cast<uint32_t>(word));
                break;
            case Arg::String:
                dispatch<Depth + 1>(call, next + 1, words_used, strings_used + 1, args...,
                                    static_cast<const char*>(call.strings[strings_used % MAX_STRINGS]));
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in;
    if (!parse_input(data, size, in)) return 0;
    Blocks blocks;
    const char* format = blocks.copy(in.format);
    char* strings[MAX_STRINGS];
    for (int s = 0; s < MAX_STRINGS; ++s) strings[s] = blocks.copy(in.strings[static_cast<size_t>(s)]);
    const Call call{in, format, strings};
    dispatch<0>(call, 0, 0, 0);
    return 0;
}
