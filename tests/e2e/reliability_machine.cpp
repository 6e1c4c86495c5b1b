// The in-process run of the image with a filter between it and the device model (reliability_machine.h).
#include "reliability_machine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BIOS.h"
#include "scenario_device.h"
#include "screen_texts.h"
#include "sim_run.h"

namespace reliability {

using ds203::Cycles;

// Cycles in one virtual millisecond, the unit for the bounce states and the glitch's delay and
// length.
constexpr Cycles MS = ds203::CORE_HZ / 1000;

// Forwards everything to the device model; records texts and range settings, and changes the
// converter's samples and the key word as the Tamper says.
class Run::Filter final : public ds203::Device {
public:
    Filter(std::unique_ptr<ds203::Device> inner, Tamper tamper) : inner_(std::move(inner)), tamper_(tamper) {}

    // Texts and range settings are recorded from the arguments before the call goes on; samples
    // and key words are changed in the result after it. The key test is made first because the
    // model gets `args` by non-const reference.
    ds203::CallResult bios_call(int slot, ds203::CallArgs& args, ds203::GuestMemory& memory, Cycles now) override {
        if (slot == SLOT_DISPLAY_STR) record_text(args, memory, now);
        if (slot == SLOT_SET && (args.arg(0) & 0xFF) == SET_CH_A_RANGE) ranges.push_back(args.arg(1));
        const bool keys = slot == SLOT_GET && args.arg(0) == GET_KEYS;
        ds203::CallResult r = inner_->bios_call(slot, args, memory, now);
        // The test is whether a code was given, not its value, so 0 works as a code. Only the low
        // byte is replaced: with code 0, 0x8C42 becomes 0x8C00.
        if (slot == SLOT_READ_FIFO && tamper_.a_code) r.r0 = (r.r0 & ~0xFFu) | *tamper_.a_code;
        if (keys) r.r0 = keys_seen(uint16_t(r.r0), now);
        return r;
    }
    // Register traffic passes through unchanged, so the tampering reaches the image only through
    // the results of BIOS calls.
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now,
                                          ds203::GuestMemory& memory) override {
        return inner_->read_register(address, size, now, memory);
    }
    bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now,
                        ds203::GuestMemory& memory) override {
        return inner_->write_register(address, value, size, now, memory);
    }
    Cycles next_register_change(uint32_t address, Cycles now, ds203::GuestMemory& memory) override {
        return inner_->next_register_change(address, now, memory);
    }
    std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                              const std::function<bool(uint32_t)>& leaves,
                                              ds203::GuestMemory& memory) override {
        return inner_->next_register_value(address, size, now, until, leaves, memory);
    }
    bool finished(Cycles now) const override { return inner_->finished(now); }
    const std::vector<uint16_t>& screen() const override { return inner_->screen(); }

    std::vector<DrawnText> texts;
    std::vector<uint32_t> ranges;
    std::vector<Cycles> glitch_times;
    size_t bounced_reads = 0;

private:
    void record_text(ds203::CallArgs& args, ds203::GuestMemory& memory, Cycles now) {
        DrawnText t{now, int(args.arg(0) & 0xFFFF), int(args.arg(1) & 0xFFFF), int(args.arg(3) & 0xFF), {}};
        const uint32_t at = args.arg(4);
        // Reads byte by byte up to the terminator, an unreadable address or 256 characters; what
        // was read until then is kept as the text.
        for (uint32_t i = 0; i < 256; ++i) {
            char c = 0;
            if (!memory.read(at + i, &c, 1) || c == 0) break;
            t.text += c;
        }
        // A menu session starts with the first "Menu:" after any other text that is not blank
        // and not a menu entry; its redraws belong to it.
        const bool blank = t.text.find_first_not_of(' ') == std::string::npos;
        if (t.text == texts::MENU_PROMPT) {
            // Only entering the menu rearms the glitch. A redraw finds `in_menu_` already set, so
            // each menu session gets at most one.
            if (!in_menu_) menu_polled_ = false;
            in_menu_ = true;
        } else if (!blank && !is_menu_item(t.text)) {
            in_menu_ = false;
        }
        texts.push_back(std::move(t));
    }
    static bool is_menu_item(const std::string& s) {
        for (const char* entry : {texts::MENU_FAST, texts::MENU_SLOW, texts::MENU_DRAW_OVER, texts::MENU_SAVE_BMP,
                                  texts::MENU_SAVE_CSV, texts::MENU_SETUP, texts::MENU_CURSOR, texts::MENU_MORE_LEFT,
                                  texts::MENU_MORE_RIGHT})
            if (s == entry) return true;
        return false;
    }

    // The word the image reads: the model's word, bounced after each of its changes, with the
    // menu's 1 ms presses on top.
    uint16_t keys_seen(uint16_t word, Cycles now) {
        // The change happened between the last read and this one. Bounce belongs to the moment
        // of the change: when the image has not looked for longer than the bounce lasts, it is
        // over, and the image sees the settled word.
        if (word != last_word_) {
            previous_word_ = last_word_;
            last_word_ = word;
            edge_ = last_read_;
            // The change is dated to the previous read, so `edge_` must be taken before
            // `last_read_` moves on. With 5 flips and reads at 0 and 2.5 ms the word still
            // bounces; had the second read come at 6 ms, it would count as settled.
            bouncing_ = now - last_read_ < Cycles(tamper_.bounce_flips) * MS;
        }
        last_read_ = now;
        uint16_t out = word;
        if (bouncing_ && now - edge_ < Cycles(tamper_.bounce_flips) * MS) {
            // With 5 flips the states by millisecond are new, old, new, old, new, then settled: a
            // read 3.2 ms after the edge has k = 3 and gets the old word.
            const Cycles k = (now - edge_) / MS;  // 0: the new state, 1: the old one, ...
            if (k % 2 == 1) out = previous_word_, ++bounced_reads;
        }
        // A cleared bit means a pressed key. The hold is applied to `out` only, after the bounce,
        // so `last_word_` keeps the model's word and neither the hold nor its end counts as a
        // change.
        if (now < tamper_.hold_until) out = uint16_t(out & ~tamper_.hold_bits);
        if (tamper_.menu_glitch_bits && in_menu_ && !menu_polled_) {
            menu_polled_ = true;
            glitch_at_ = now + 100 * MS;
            glitch_armed_ = true;
        }
        if (glitch_armed_ && now >= glitch_at_) {
            // The press exists only for reads that fall within this one millisecond.
            // `glitch_counted_` keeps several such reads from adding several times, and the time
            // stored is that of the first of them. If no read falls inside, the next one disarms
            // the glitch and nothing is recorded.
            if (now < glitch_at_ + MS) {
                out = uint16_t(out & ~tamper_.menu_glitch_bits);
                if (!glitch_counted_) glitch_times.push_back(now), glitch_counted_ = true;
            } else {
                glitch_armed_ = glitch_counted_ = false;
            }
        }
        return out;
    }

    std::unique_ptr<ds203::Device> inner_;
    Tamper tamper_;
    // Both start idle, so a first read that finds no key pressed is not taken for a change.
    uint16_t last_word_ = KEYS_IDLE, previous_word_ = KEYS_IDLE;
    Cycles edge_ = 0, last_read_ = 0;
    bool bouncing_ = false;
    bool in_menu_ = false, menu_polled_ = true;
    bool glitch_armed_ = false, glitch_counted_ = false;
    Cycles glitch_at_ = 0;
};

// Every early return leaves the reason in `setup_error_`, and the objects not yet built stay null.
// Callers must therefore find `setup_error()` empty before they use the run.
Run::Run(const RunOptions& options) {
    setup_error_ = e2e::missing_image();
    if (!setup_error_.empty()) return;
    disk_ = options.disk;
    if (disk_.empty()) {
        disk_ = e2e::make_temp_dir("ds203-reliability");
        // Only a folder made here is removed by the destructor; one passed in `options.disk` stays
        // for the caller to inspect.
        own_disk_ = true;
        if (disk_.empty()) {
            setup_error_ = std::string("cannot make a disk folder: ") + std::strerror(errno);
            return;
        }
    }
    for (const auto& [name, bytes] : options.prefill) {
        std::FILE* f = std::fopen((disk_ + "/" + name).c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            setup_error_ = "cannot put " + name + " on the disk";
            return;
        }
    }
    // The device model and the scripted user both write to this one stream, so their lines share
    // one report.
    report_ = ::open_memstream(&report_buffer_, &report_size_);
    image_ = ds203::ElfImage::load(options.image.empty() ? e2e::firmware_path() : options.image, setup_error_);
    if (!image_) return;
    const ds203::ElfSymbol* ebss = image_->find("_ebss");
    const ds203::ElfSymbol* estack = image_->find("_estack");
    // Also guards the unsigned subtraction `estack_ - ebss_`, which sizes the painted region and
    // would wrap if the symbols were the other way round.
    if (!ebss || !estack || ebss->value >= estack->value) {
        setup_error_ = "the image has no _ebss below _estack";
        return;
    }
    ebss_ = ebss->value;
    estack_ = estack->value;

    ds203::DeviceOptions device_options;
    device_options.dut = options.dut;
    device_options.disk_dir = disk_;
    device_options.noise_counts = options.noise;
    device_options.seed = options.seed;
    device_options.fail = options.fail;
    device_options.report = report_;
    ds203::ScenarioOptions scenario_options;
    scenario_options.actions = options.actions;
    scenario_options.report = report_;
    std::unique_ptr<ds203::Device> device = ds203::ScenarioDevice::make(device_options, scenario_options, setup_error_);
    if (!device) return;
    filter_ = std::make_unique<Filter>(std::move(device), options.tamper);

    ds203::MachineOptions machine_options;
    machine_options.emulate_all = options.emulate_all;
    // Multiplied as double before the conversion, so fractions of a second count: 0.5 gives half
    // of `CORE_HZ`.
    machine_options.time_limit = Cycles(options.time_limit * double(ds203::CORE_HZ));
    machine_ = std::make_unique<ds203::Machine>(*filter_, machine_options);
    if (!machine_->load(*image_, setup_error_)) return;
    // Must happen before `run()`: `stack_used()` tells touched words from untouched ones by this
    // pattern alone.
    if (options.paint_stack) {
        std::vector<uint32_t> paint((estack_ - ebss_) / 4, STACK_PAINT);
        if (!machine_->memory().write(ebss_, paint.data(), paint.size() * 4)) {
            setup_error_ = "cannot paint the stack";
            return;
        }
    }
    // An empty string is the sign of success, so any text left by the steps above is dropped.
    setup_error_.clear();
}

// The order matters: the machine was built on the filter, and the filter owns the device that was
// given the report stream. The stream is closed before its buffer is freed, because closing still
// updates that buffer. Setting E2E_KEEP to 1 keeps the temporary folder; unset, empty or 0 removes
// it.
Run::~Run() {
    machine_.reset();
    filter_.reset();
    if (report_) std::fclose(report_);
    std::free(report_buffer_);
    const char* keep = std::getenv("E2E_KEEP");
    if (own_disk_ && !(keep && *keep && std::strcmp(keep, "0") != 0)) e2e::remove_tree(disk_);
}

ds203::StopReason Run::run() { return machine_->run(); }

std::string Run::report() const {
    if (!report_) return {};
    // The buffer pointer and size of a memory stream are only current after a flush. The stream
    // stays open, so the report can be read repeatedly as it grows.
    std::fflush(report_);
    return std::string(report_buffer_, report_size_);
}

const std::vector<DrawnText>& Run::texts() const { return filter_->texts; }
const std::vector<uint32_t>& Run::range_settings() const { return filter_->ranges; }
const std::vector<Cycles>& Run::glitches() const { return filter_->glitch_times; }
size_t Run::bounced_reads() const { return filter_->bounced_reads; }

// The report is appended even when there is neither error nor fault, so the result is never empty
// and cannot serve as a test for success.
std::string Run::stop_message() const {
    std::string s = machine_->error();
    if (const auto& f = machine_->fault()) {
        char line[128];
        std::snprintf(line, sizeof line, " fault: %s at PC 0x%08X", f->what.c_str(), unsigned(f->pc));
        s += line;
    }
    return s + "\nreport:\n" + report();
}

// The stack grows down from `_estack`, so the first word from below without the paint marks its
// deepest reach. In a region of 0x1000 bytes with the lowest 0x300 still painted, the result is
// 0xD00. This needs `paint_stack`; no value means that the memory could not be read.
std::optional<uint32_t> Run::stack_used() {
    std::vector<uint32_t> words((estack_ - ebss_) / 4);
    if (!machine_->memory().read(ebss_, words.data(), words.size() * 4)) return std::nullopt;
    size_t i = 0;
    while (i < words.size() && words[i] == STACK_PAINT) ++i;
    return estack_ - (ebss_ + uint32_t(4 * i));
}

std::map<std::string, std::vector<uint8_t>> read_folder(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // The entry is made before the file is opened, so a name that cannot be opened still
            // counts, with no bytes. A folder that cannot be opened gives an empty map, just as an
            // empty one does.
            std::vector<uint8_t>& bytes = out[name];
            if (std::FILE* f = std::fopen((folder + "/" + name).c_str(), "rb")) {
                uint8_t buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
                std::fclose(f);
            }
        }
        ::closedir(d);
    }
    return out;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // A last line without a newline still counts, while a newline at the very end adds no
        // empty line. The lines are returned without their newline.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        begin = end + 1;
    }
    return out;
}

}  // namespace reliability
