// The end-to-end harness: runs ds203-sim in a temporary folder, reads back files, screen and trace.
#include "sim_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <stb/stb_image.h>

// The paths that the build compiles in; empty when it gives none.
#ifndef DS203_SIM
#define DS203_SIM ""
#endif
#ifndef FIRMWARE_ELF
#define FIRMWARE_ELF ""
#endif
#ifndef PLUS_FIRMWARE_ELF
#define PLUS_FIRMWARE_ELF ""
#endif

namespace e2e {

// The environment variable's value when it is set, otherwise the path compiled in.
static std::string configured_path(const char* variable, const char* compiled) {
    // A variable that is set but empty counts as unset, so clearing it brings the compiled-in path
    // back.
    if (const char* e = std::getenv(variable); e && *e) return e;
    return compiled;
}

std::string sim_path() { return configured_path("E2E_SIM", DS203_SIM); }
std::string firmware_path() { return configured_path("E2E_FIRMWARE_ELF", FIRMWARE_ELF); }
std::string plus_firmware_path() { return configured_path("E2E_PLUS_FIRMWARE_ELF", PLUS_FIRMWARE_ELF); }

// stat follows symbolic links, so a link to an image passes, while a folder of that name does not.
static bool is_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string missing_image() { return missing_image_at(firmware_path()); }
std::string missing_plus_image() { return missing_image_at(plus_firmware_path()); }

// The checks run from the image to the simulator, and the first failure gives the message. A
// simulator path that is empty ends in the last message, because is_file refuses an empty path.
std::string missing_image_at(const std::string& path) {
    if (path.empty()) return "no firmware image configured: build with -DFIRMWARE_ELF=... (scripts/build all does)";
    if (!is_file(path)) return "firmware image " + path + " not built: run scripts/build all";
    if (!is_file(sim_path())) return "simulator " + sim_path() + " not built: run scripts/build all";
    return {};
}

// A file that cannot be opened gives an empty vector, the same as an empty file. Callers that must
// tell the two apart have to test for existence themselves.
static std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static std::string read_text(const std::string& path) {
    auto b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and packs them with red lowest. For example
// the pixel (255, 128, 8) gives 31 | 32 << 5 | 1 << 11 = 0x0C1F.
uint16_t Image::word_at_screen(int x, int y) const {
    const uint8_t* p = at_screen(x, y);
    return uint16_t((p[0] >> 3) | ((p[1] >> 2) << 5) | ((p[2] >> 3) << 11));
}

Image decode_image(const std::vector<uint8_t>& bytes) {
    Image img;
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image deliver 3 channels whatever the file holds, so the size
    // computed below is right for images with alpha or grey too. The file's own channel count
    // lands in n and is not needed.
    unsigned char* data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 3);
    if (!data) return img;
    img.width = w;
    img.height = h;
    img.rgb.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return img;
}

// The text of a Display_Str trace line: the quoted part at its end, unescaped.
static bool parse_text_line(const std::string& line, Text& out) {
    const size_t at = line.find(" Display_Str ");
    if (line.rfind("t=", 0) != 0 || at == std::string::npos) return false;
    out.t = std::strtod(line.c_str() + 2, nullptr);
    unsigned x = 0, y = 0, color = 0;
    int mode = 0, used = 0;
    // %n stores how many characters were consumed and does not count in the return value, hence 4
    // for success. The space before it skips blanks, so `used` leads to the opening quote, counted
    // from `at` and not from the start of the line.
    if (std::sscanf(line.c_str() + at, " Display_Str x=%u y=%u color=%x mode=%d %n", &x, &y, &color,
                    &mode, &used) != 4)
        return false;
    out.x = int(x);
    out.y = int(y);
    out.color = color;
    out.mode = mode;
    size_t i = at + size_t(used);
    if (i >= line.size() || line[i] != '"') return false;
    out.text.clear();
    // The text runs to the first quote that has no backslash before it, or to the end of the line.
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out.text += line[i];
            continue;
        }
        const char e = line[++i];
        // \x takes two hex digits, so \x41 gives "A". Here i stands on the x; adding 2 leaves it
        // on the last digit, and the loop's own step moves past it. After a backslash, other
        // characters stand for themselves, such as a quote or a second backslash.
        if (e == 'x' && i + 2 < line.size()) {
            out.text += char(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out.text += e;
        }
    }
    return true;
}

std::string make_temp_dir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return {};
    return buf.data();
}

// Works depth first, because rmdir removes only an empty folder. Errors are ignored throughout, so
// the caller is not told when something stays behind.
void remove_tree(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string p = path + "/" + name;
            struct stat st {};
            // lstat does not follow links: a link to a folder is unlinked itself, and the files it
            // points to outside the tree stay.
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p);
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// Builds the command, runs it in a child process, waits, then loads the results into the members.
// When the folder or the fork fails, it returns early with exit_code still -1 and the reason in
// stderr_text, so tests should check exit_code before anything else.
SimRun::SimRun(const std::vector<std::string>& args, bool trace, const std::string& image) {
    dir = make_temp_dir("ds203-e2e");
    if (dir.empty()) {
        stderr_text = std::string("harness: cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    disk = dir + "/disk";
    command_ = {sim_path()};
    command_.insert(command_.end(), args.begin(), args.end());
    command_.insert(command_.end(), {"--disk", disk, "--screen", dir + "/screen.png"});
    if (trace) command_.insert(command_.end(), {"--trace", trace_path()});
    command_.push_back(image.empty() ? firmware_path() : image);

    // Output goes to files and not to pipes, so the child cannot stall on a full pipe while the
    // parent just waits for it.
    const std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    const pid_t pid = ::fork();
    // The child leaves through _exit, which skips the exit handlers and the flushing of stdio
    // buffers copied from the test process. Code 126 means the output files could not be opened,
    // 127 that the simulator could not be started.
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The pointers refer to the strings in command_, which must not change before execv; the
        // list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : command_) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        stderr_text = std::string("harness: fork failed: ") + std::strerror(errno);
        return;
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so EINTR means waiting
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and is reported as -1.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    stdout_text = read_text(out_path);
    stderr_text = read_text(err_path);

    if (DIR* d = ::opendir(disk.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            files[name] = read_bytes(disk + "/" + name);
        }
        ::closedir(d);
    }
    if (is_file(dir + "/screen.png")) screen = decode_image(read_bytes(dir + "/screen.png"));
    if (trace) {
        std::ifstream in(trace_path());
        std::string line;
        // One object serves all lines, since parse_text_line sets every field when it succeeds;
        // push_back stores a copy.
        Text t;
        while (std::getline(in, line))
            if (line.find(" Display_Str ") != std::string::npos && parse_text_line(line, t))
                texts.push_back(t);
    }
}

// The folder stays when E2E_KEEP is set to something other than an empty value or "0".
SimRun::~SimRun() {
    const char* keep = std::getenv("E2E_KEEP");
    if (!dir.empty() && !(keep && *keep && std::strcmp(keep, "0") != 0)) remove_tree(dir);
}

std::vector<uint8_t> SimRun::file(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? std::vector<uint8_t>{} : it->second;
}

std::string SimRun::file_names() const {
    std::string s;
    for (const auto& [name, bytes] : files) s += (s.empty() ? "" : " ") + name;
    return s;
}

// Reads the file anew on each call, so it depends on the run folder still being there. After a run
// without trace the result is empty.
std::vector<std::string> SimRun::trace_lines(const std::string& needle) const {
    std::vector<std::string> out;
    std::ifstream in(trace_path());
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

std::vector<Text> SimRun::texts_at(int x, int y) const {
    std::vector<Text> out;
    for (const auto& t : texts)
        if (t.x == x && t.y == y) out.push_back(t);
    return out;
}

std::string SimRun::output() const {
    std::ostringstream s;
    s << "command:";
    for (const auto& a : command_) s << " " << a;
    s << "\nexit code: " << exit_code << "\nstdout:\n" << stdout_text << "stderr:\n" << stderr_text;
    s << "(run folder " << dir << (std::getenv("E2E_KEEP") ? ", kept" : ", set E2E_KEEP=1 to keep it")
      << ")\n";
    return s.str();
}

bool is_plus_image() {
    const std::string path = firmware_path();
    // Only the file name counts, and it must match in full: "build/analyzer-plus.elf" is compared
    // from index 6, a path without a slash from index 0.
    const size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "analyzer-plus.elf") == 0;
}

// 48118 is 118 bytes ahead of the pixels plus 240 rows of 200 bytes; 48128 is 94 sectors of 512
// bytes.
size_t bitmap_size_on_disk() { return is_plus_image() ? 48118 : 48128; }

Csv parse_csv(const std::vector<uint8_t>& bytes) {
    Csv csv;
    csv.size = bytes.size();
    const std::string text(bytes.begin(), bytes.end());
    // The content ends at the last LF; after it only padding may follow.
    const size_t last_lf = text.rfind('\n');
    if (last_lf == std::string::npos) {
        csv.error = "no line end in the file";
        return csv;
    }
    csv.content_bytes = last_lf + 1;
    // With nothing after the last line end the search finds nothing, so a file without padding
    // passes too.
    csv.padding_is_spaces = text.find_first_not_of(' ', csv.content_bytes) == std::string::npos;
    // Parsing goes on after this error, so the rows are still filled in. Later errors do not
    // replace it, as they are stored only when none is set.
    if (!csv.padding_is_spaces) csv.error = "a byte other than a space after the last line";
    size_t pos = 0;
    bool first = true;
    while (pos < csv.content_bytes) {
        const size_t lf = text.find('\n', pos);
        // This also rejects a bare LF directly after another line end, which keeps the length lf -
        // 1 - pos below from wrapping around.
        if (lf == 0 || text[lf - 1] != '\r') {
            if (csv.error.empty()) csv.error = "line end without CR at byte " + std::to_string(lf);
            return csv;
        }
        const std::string line = text.substr(pos, lf - 1 - pos);
        pos = lf + 1;
        if (first) {
            csv.header = line;
            first = false;
            continue;
        }
        CsvRow row;
        row.line = line;
        if (csv.header == PLUS_CSV_HEADER) {
            if (!line.empty() && line[0] == '#') {
                csv.comments.push_back(line);
                continue;
            }
            // FREQUENCY,GAIN,PHASE,MARKS: numbers without padding, an empty field for none.
            std::vector<std::string> field;
            size_t from = 0;
            // Empty fields are kept: "1000,-0.25,12.5," gives four fields, the last one empty,
            // because the rest after the final comma is added even when nothing is left.
            for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
                field.push_back(line.substr(from, comma - from));
            field.push_back(line.substr(from));
            char* end = nullptr;
            const bool ok = field.size() == 4 && !field[0].empty() &&
                            field[0].find_first_not_of("0123456789") == std::string::npos;
            // A space is allowed only in the marks, after the last comma. A line without spaces
            // passes, since npos is not below any position.
            if (!ok || line.find(' ') < line.rfind(',')) {
                if (csv.error.empty()) csv.error = "row does not parse: \"" + line + "\"";
                return csv;
            }
            row.frequency = std::atoi(field[0].c_str());
            // A missing gain becomes NaN, whereas a missing phase leaves the optional unset.
            row.db = field[1].empty() ? std::nan("") : std::strtod(field[1].c_str(), &end);
            if (!field[2].empty()) row.phase = std::strtod(field[2].c_str(), &end);
            row.marks = field[3];
            csv.rows.push_back(row);
            continue;
        }
        // "%10d %3d.%03d " then "%3d.%02d" or nothing.
        std::istringstream in(line);
        std::string f, g;
        // The frequency fills columns 0 to 9, so index 10 must be the separating space. The stream
        // skips the padding before each number.
        if (!(in >> f >> g) || line.size() < 12 || line[10] != ' ') {
            if (csv.error.empty()) csv.error = "row does not parse: \"" + line + "\"";
            return csv;
        }
        row.frequency = std::atoi(f.c_str());
        row.db = std::strtod(g.c_str(), nullptr);
        std::string p;
        if (in >> p) row.phase = std::strtod(p.c_str(), nullptr);
        csv.rows.push_back(row);
    }
    return csv;
}

// The position in this table is the palette index that quantize returns, so the order matters. Red
// is in the low bits: 0x001F at index 3 is full red.
const uint16_t PALETTE[16] = {0x0000, 0xFFFF, 0x8410, 0x001F, 0x07E0, 0xF800, 0x07FF, 0xFFE0,
                              0xF81F, 0x0010, 0x0400, 0x8000, 0x87F0, 0x87FF, 0x65EC, 0x65F7};

int quantize(uint16_t color) {
    // Moves each channel to the top of a byte and leaves the low bits zero: 0x07FF becomes red
    // 248, green 252, blue 0.
    auto expand = [](uint16_t w, int& r, int& g, int& b) {
        b = (w & 0xF800) >> 8;
        g = (w & 0x07E0) >> 3;
        r = (w << 3) & 0xFF;
    };
    int r, g, b;
    expand(color, r, g, b);
    int best = 0, best_delta = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        int pr, pg, pb;
        expand(PALETTE[i], pr, pg, pb);
        const int delta = std::abs(r - pr) + std::abs(g - pg) + std::abs(b - pb);
        // The strict comparison keeps the lowest index among equals: 0x0008 is 64 away from both
        // entry 0 and entry 9, and gives 0.
        if (delta < best_delta) {
            best_delta = delta;
            best = i;
        }
    }
    return best;
}

std::vector<uint8_t> bmp_indices(const std::vector<uint8_t>& bytes) {
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    // The size test comes first so that the header bytes read after it exist. Longer files are
    // accepted, which lets the padded bitmap through.
    if (bytes.size() < 118 + 48000 || bytes[0] != 'B' || bytes[1] != 'M' || u32(10) != 118 ||
        u32(18) != 400 || u32(22) != 240 || (bytes[28] | bytes[29] << 8) != 4)
        return {};
    std::vector<uint8_t> out(400 * 240);
    for (size_t y = 0; y < 240; ++y)
        for (size_t j = 0; j < 200; ++j) {
            // A row of 200 bytes is already a multiple of 4, so BMP adds no row padding. The high
            // half is the left pixel: 0x2F gives 2, then 15.
            const uint8_t b = bytes[118 + y * 200 + j];
            out[y * 400 + 2 * j] = b >> 4;
            out[y * 400 + 2 * j + 1] = b & 15;
        }
    return out;
}

}  // namespace e2e
