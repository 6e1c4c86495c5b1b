// The device model that the machine drives: BIOS dispatch, the peripheral registers, and the
// wiring of screen, keys, signal output, front end and circuit, input channels and disk.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "BIOS.h"
#include "bios_costs.h"
#include "circuit.h"
#include "circuit_response.h"
#include "device.h"
#include "disk.h"
#include "front_end.h"
#include "input_channel.h"
#include "screen.h"
#include "signal_output.h"
#include "trace.h"

namespace ds203 {
namespace {

// How much output history is kept for the capture's pipeline words: 150 samples at the slowest
// sample clock of a 16-bit divider, and a millisecond to spare.
constexpr Cycles HISTORY_KEEP = Cycles(PIPELINE_WORDS) * 65536 + CORE_HZ / 1000;
// A capture keeps the history it still needs for this long at most, so that one never read to
// its end does not hold the output's history for the rest of the run.
constexpr Cycles PIN_LIMIT = 2 * CORE_HZ;
constexpr size_t TEXT_LIMIT = 1024;  // longest text read for __Display_Str

// Shortens the text that the trace lines are pieced together from. The argument widens to 64 bits,
// so one helper serves slots, sizes, handles and cycle counts.
std::string num(uint64_t v) { return std::to_string(v); }

class DeviceModel final : public Device {
public:
    // Without a stepped response for B, b_gain_ is the whole of B's path. It is the direct term of
    // a system without state, so it already holds both the divider and the mismatch: a divider of
    // 0.5 with a mismatch of 6 dB gives about 0.998.
    DeviceModel(const DeviceOptions& options, const FrontEnd& front, std::vector<DiskFault> faults)
        : response_(front.a, 0.5),
          b_open_(front.b.open),
          b_gain_(front.b.linear.d),
          input_(options.noise_counts, options.seed),
          disk_(options.disk_dir, std::move(faults), options.report),
          trace_(options.trace),
          user_(options.user) {
        // Input B wired straight to the output, at most through a gain, reads the output that
        // input A's response keeps anyway; only a load's capacitance or B's delay need stepping.
        if (!b_open_ && (front.b.linear.order() > 0 || front.b.delay_seconds > 0.0)) response_b_.emplace(front.b, 0.5);
    }

    CallResult bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) override;
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now, GuestMemory& memory) override;
    bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory& memory) override;
    Cycles next_register_change(uint32_t address, Cycles now, GuestMemory& memory) override;
    std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                              const std::function<bool(uint32_t)>& leaves,
                                              GuestMemory& memory) override;
    // Returning `now` makes no promise that the reading holds, which is the answer for all slots
    // and arguments not worked out here. Without a user the keys can't change, hence NEVER. The
    // two cases must agree with what get() returns for the same kinds.
    Cycles next_reading_change(int slot, uint32_t argument, Cycles now) override {
        if (slot == SLOT_GET && argument == GET_CAPTURE_READY) return input_.ready_change(now);
        if (slot == SLOT_GET && argument == GET_KEYS) return user_ ? user_->next_key_change(now) : NEVER;
        return now;
    }
    // Only the trace hears of the repeats. The output and the history catch up at the next call
    // that goes through sync().
    void repeat_last_call(uint64_t times, Cycles last) override { trace_.repeat(times, last); }
    bool finished(Cycles) const override { return false; }
    const std::vector<uint16_t>& screen() const override { return screen_.pixels(); }

private:
    void sync(Cycles now, GuestMemory& memory);
    // A capture read in part pins the history from its next unread sample `pin` on, up to
    // PIN_LIMIT, so that late reads find it. Its reads come a Read_FIFO apart at the least, so
    // where they can reach only so far before the pin runs out and that is before `keep`, a copy
    // of the history up to there serves them, and the log keeps what it would keep without the
    // capture. Gives the pin that the log is to keep: `pin`, or NEVER once there is a copy.
    Cycles pinned_copy(Cycles now, Cycles pin, Cycles keep) {
        // Once a copy exists the log is released at each later sync. Example with keep = 10000 and
        // pin = 8000: a reach of 12000 returns the pin and the log is cut at 8000, while a reach
        // of 9000 copies the history up to 9000 and lets the log be cut at 10000.
        if (!response_.has_copy()) {
            const Cycles reach = input_.reach(now, PIN_LIMIT, cost::READ_FIFO);
            if (reach >= keep) return pin;
            keep_copies(reach);
        }
        return NEVER;
    }
    // Both responses are copied and dropped together. sync() asks only response_ whether a copy
    // exists, so a copy in one alone would go unnoticed.
    void keep_copies(Cycles until);
    void drop_copies();
    // The route for changes that a CCR write causes by itself. Those met while time advances go
    // through the recorders in sync(). Either way both responses must get the same changes in the
    // same order.
    void emit_change(Cycles start, uint16_t code) {
        response_.record(start, code);
        if (response_b_) response_b_->record(start, code);
    }
    CallResult set(uint8_t kind, uint32_t value, Cycles now);
    CallResult get(uint8_t kind, Cycles now, GuestMemory& memory);
    CallResult file_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now);
    static const char* register_name(uint32_t address);

    Screen screen_;
    SignalOutput output_;
    CircuitResponse response_;  // what input A sees
    bool b_open_;
    double b_gain_;                               // input B over the output, without response_b_
    std::optional<CircuitResponse> response_b_;  // what input B sees, where it needs stepping
    InputChannel input_;
    Disk disk_;
    Trace trace_;
    PanelUser* user_;
    bool table_placed_ = false;
    // The latest time that sync() has reached; it doesn't go back.
    Cycles last_ = 0;
};

// Brings the model up to `now` before a call or register access looks at it or alters it: place
// the table, advance the output, then trim the history. The order matters, since the output has to
// be recorded up to `now` before the trimming decides what the capture still needs.
void DeviceModel::sync(Cycles now, GuestMemory& memory) {
    // Tried again at each sync until guest memory accepts the table, and not repeated after that.
    if (!table_placed_) table_placed_ = InputChannel::place_table(memory);
    // A time earlier than the last one is raised to it, so that the output is not asked to run
    // backwards.
    if (now < last_) now = last_;
    last_ = now;
    // The output's changes, up to a million a second, into recorders that keep the responses'
    // running state in registers: input A's response alone where B needs none.
    if (output_.next_boundary() <= now) {
        // While a recorder is open it holds the response's running state, so nothing else may use
        // that response until done() has been called. That is why done() comes before the trimming
        // below.
        CircuitResponse::Recorder a(response_);
        if (response_b_) {
            CircuitResponse::Recorder b(*response_b_);
            // One pass over the output feeds both recorders. A second pass is not possible,
            // because advancing the output moves its state on.
            output_.advance_with(now, memory, [&](Cycles start, uint16_t code) {
                a.record(start, code);
                b.record(start, code);
            });
            b.done();
        } else {
            output_.advance_with(now, memory, [&](Cycles start, uint16_t code) { a.record(start, code); });
        }
        a.done();
    }
    // In the first HISTORY_KEEP cycles of a run the subtraction would go below zero, so the limit
    // stays at 0 and nothing is old enough to forget.
    const Cycles keep = now > HISTORY_KEEP ? now - HISTORY_KEEP : 0;
    Cycles pin = input_.oldest_needed();
    // The next unread sample may still lie ahead of `now`. std::min turns that into an age of 0
    // instead of a wrapped difference that would look like an abandoned capture.
    if (pin != NEVER && now - std::min(now, pin) > PIN_LIMIT) pin = NEVER;  // a capture left unread
    // Only a pin older than the normal limit costs anything extra. Otherwise the log itself covers
    // the capture, or there is no capture to serve (NEVER), and a copy left from before can go.
    if (pin < keep) pin = pinned_copy(now, pin, keep);
    else if (response_.has_copy()) drop_copies();
    // The earlier of the two limits wins; a pin of NEVER leaves just `keep`. B's log is cut at the
    // same place, since both are evaluated at the same sample times.
    response_.forget_before(std::min(keep, pin));
    if (response_b_) response_b_->forget_before(std::min(keep, pin));
}

void DeviceModel::keep_copies(Cycles until) {
    response_.keep_copy(until);
    if (response_b_) response_b_->keep_copy(until);
}

void DeviceModel::drop_copies() {
    response_.drop_copy();
    if (response_b_) response_b_->drop_copy();
}

// Doubles as the list of registers the model has: nullptr makes reads and writes report the
// address as not handled. The match is exact, so an access to the upper half of a register, two
// bytes further on, is not handled either.
const char* DeviceModel::register_name(uint32_t address) {
    switch (address) {
        case TIM7_PSC_ADDRESS: return "PSC";
        case DMA2_CH4_CCR_ADDRESS: return "CCR";
        case DMA2_CH4_CNDTR_ADDRESS: return "CNDTR";
        default: return nullptr;
    }
}

// The address and size are checked before sync(), so an access that the model declines leaves it
// untouched. After sync() the DMA count reflects the transfers made up to `now`.
std::optional<uint32_t> DeviceModel::read_register(uint32_t address, unsigned size, Cycles now, GuestMemory& memory) {
    const char* name = register_name(address);
    if (!name || (size != 2 && size != 4)) return std::nullopt;
    sync(now, memory);
    uint32_t value = 0;
    if (address == TIM7_PSC_ADDRESS) value = output_.psc();
    else if (address == DMA2_CH4_CCR_ADDRESS) value = output_.ccr();
    else value = output_.cndtr();
    // A halfword read gives the low 16 bits: 0x00012345 reads as 0x2345.
    if (size == 2) value &= 0xFFFF;
    if (trace_.on()) trace_.line(now, std::string("read ") + name + " size=" + num(size * 8) + " -> " + Trace::hex(value, 8));
    return value;
}

bool DeviceModel::write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory& memory) {
    const char* name = register_name(address);
    if (!name || (size != 2 && size != 4)) return false;
    // The output must first run up to `now` on the old settings. Writing first would apply the new
    // value to time that has already passed.
    sync(now, memory);
    // A halfword write reaches the register as a full value whose upper half is zero; the old
    // upper half is not merged in.
    if (size == 2) value &= 0xFFFF;
    // Of the three, only CCR gets the time, the memory and a callback, because writing it can
    // change the output code at once. Such a change has to reach both responses.
    if (address == TIM7_PSC_ADDRESS) output_.write_psc(value);
    else if (address == DMA2_CH4_CCR_ADDRESS)
        output_.write_ccr(value, now, memory, [this](Cycles start, uint16_t code) { emit_change(start, code); });
    else output_.write_cndtr(value);
    if (trace_.on()) {
        std::string line = std::string("write ") + name + " size=" + num(size * 8) + " value=" + Trace::hex(value, 8);
        if (output_.transfer_error()) line += " (transfer error: table not readable)";
        trace_.line(now, line);
    }
    return true;
}

// PSC and CCR change only when the guest writes them, so they give NEVER. The count can move at
// the output's next boundary.
Cycles DeviceModel::next_register_change(uint32_t address, Cycles now, GuestMemory& memory) {
    sync(now, memory);
    if (address != DMA2_CH4_CNDTR_ADDRESS) return NEVER;
    const Cycles next = output_.next_boundary();
    // The answer is at least one cycle ahead, so a caller that skips to it always makes progress.
    return next == NEVER ? NEVER : std::max(next, now + 1);
}

std::optional<Cycles> DeviceModel::next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                                      const std::function<bool(uint32_t)>& leaves,
                                                      GuestMemory& memory) {
    // No value means that this question isn't answered for the register or size, which differs
    // from a time. The mask below matches the one in read_register(), so `leaves` judges the value
    // that a read of this size would return.
    if (address != DMA2_CH4_CNDTR_ADDRESS || (size != 2 && size != 4)) return std::nullopt;
    sync(now, memory);
    return output_.next_cndtr(now, until, size == 2 ? 0xFFFF : 0xFFFFFFFF, memory, leaves);
}

// Each kind costs the same and reports success to the guest, even one that is ignored. bios_call()
// has already synced, so new settings do not touch the output before `now`.
CallResult DeviceModel::set(uint8_t kind, uint32_t value, Cycles now) {
    CallResult r;
    r.cost = cost::SET;
    std::string note;
    switch (kind) {
        case SET_CH_A_ZERO: input_.a().set_zero(value); break;
        case SET_CH_B_ZERO: input_.b().set_zero(value); break;
        case SET_CAPTURE_START:
            // The capture starts before the old copy is dropped and before the note asks for the
            // sample period, so the note describes the new capture.
            input_.start_capture(now);
            if (response_.has_copy()) drop_copies();  // the copy served the last capture
            note = " (capture starts, sample every " + num(input_.sample_period()) + " cycles)";
            break;
        case SET_SAMPLE_CLOCK_MODE: input_.set_clock_prescaler(value); break;
        case SET_SAMPLE_CLOCK_DIV: input_.set_clock_divider(value); break;
        case SET_CH_A_RANGE:
        case SET_CH_B_RANGE:
            // A refused range shows only in the trace; the guest still gets 0.
            if (!(kind == SET_CH_A_RANGE ? input_.a() : input_.b()).set_range(value)) note = " (no such range: ignored)";
            break;
        case SET_OUT_TIMER: output_.set_timer(value); break;
        case SET_OUT_TABLE: output_.set_table(value); break;
        case SET_OUT_COUNT: output_.set_count(value); break;
        default: break;  // the other kinds have no effect that the model shows
    }
    if (trace_.on()) trace_.line(now, "Set kind=" + num(kind) + " value=" + num(value) + " -> 0" + note);
    return r;
}

// Kinds that the model doesn't know read as 0 without an error. An error in the result is set only
// for the Y_attr table, whose address would otherwise point the guest at unmapped memory.
CallResult DeviceModel::get(uint8_t kind, Cycles now, GuestMemory& memory) {
    CallResult r;
    r.cost = cost::GET;
    switch (kind) {
        case GET_CAPTURE_READY: r.r0 = input_.ready(now) ? 1 : 0; break;
        // The held keys flip their bits away from the idle levels. With no user, or no key held,
        // the word is KEYS_IDLE itself.
        case GET_KEYS: r.r0 = KEYS_IDLE ^ (user_ ? user_->held_keys(now) : 0u); break;
        case GET_Y_ATTR:
            if (!table_placed_) table_placed_ = InputChannel::place_table(memory);
            if (!table_placed_) r.error = "the Y_attr table cannot be placed: guest RAM at " + Trace::hex(Y_ATTR_ADDRESS, 8) + " is not mapped";
            r.r0 = Y_ATTR_ADDRESS;
            break;
        default: r.r0 = 0; break;
    }
    if (trace_.on()) trace_.line(now, "Get kind=" + num(kind) + " -> " + Trace::hex(r.r0, 0));
    return r;
}

// The open calls start from a name, while ProgFileSec and CloseFile find their file by the handle
// that OpenFileWr left in the guest's cluster words. A bad guest pointer sets r.error and returns
// without a trace line; a refusal by the disk is an ordinary non-zero r0 for the guest to deal
// with.
CallResult DeviceModel::file_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) {
    CallResult r;
    std::string note, line;
    const uint32_t buffer = args.arg(0);
    if (slot == SLOT_OPEN_FILE_WR || slot == SLOT_OPEN_FILE_RD) {
        const uint32_t name_at = args.arg(1), cluster_at = args.arg(2), dir_at = args.arg(3);
        uint8_t name[11];
        if (!memory.read(name_at, name, sizeof name)) {
            r.error = "file call: the name at " + Trace::hex(name_at, 8) + " is not in guest memory";
            return r;
        }
        // The name is a fixed field of 11 bytes with no terminator, so the length must be given.
        const std::string shown = Trace::quote(std::string(reinterpret_cast<char*>(name), 11));
        if (slot == SLOT_OPEN_FILE_RD) {
            r.cost = cost::OPEN_READ;
            r.r0 = disk_.open_read(name, note);
            line = "OpenFileRd name=" + shown;
        } else {
            r.cost = cost::OPEN_WRITE;
            uint32_t handle = 0;
            r.r0 = disk_.open_write(name, handle, note);
            // After a failed open the guest's words stay as they were, since there is no handle to
            // store.
            if (r.r0 == 0) {
                // The handle goes where the BIOS keeps a file's state: the cluster words and the
                // directory address. Later calls find the file by it.
                const uint16_t cluster[3] = {uint16_t(handle & 0xFFFF), uint16_t(handle >> 16), 0};
                if (!memory.write(cluster_at, cluster, sizeof cluster) || !memory.write(dir_at, &handle, 4)) {
                    r.error = "OpenFileWr: pCluster/pDirAddr at " + Trace::hex(cluster_at, 8) + "/" +
                              Trace::hex(dir_at, 8) + " are not in guest memory";
                    return r;
                }
            }
            line = "OpenFileWr name=" + shown;
        }
    } else {
        // The cluster pointer is the second argument of ProgFileSec but the third of CloseFile,
        // where the length comes before it.
        const bool prog = slot == SLOT_PROG_FILE_SEC;
        const uint32_t cluster_at = prog ? args.arg(1) : args.arg(2);
        // Two words are enough, because the third was written as 0 and carries no part of the
        // handle.
        uint16_t cluster[2];
        if (!memory.read(cluster_at, cluster, sizeof cluster)) {
            r.error = "file call: pCluster at " + Trace::hex(cluster_at, 8) + " is not in guest memory";
            return r;
        }
        // Undoes the split made on opening: 0x2345 and 0x0001 give 0x00012345 again.
        const uint32_t handle = uint32_t(cluster[0]) | (uint32_t(cluster[1]) << 16);
        if (prog) {
            r.cost = cost::PROG_SECTOR;
            // The whole sector is copied out of guest memory before the disk is called, so an
            // unreadable buffer writes nothing.
            uint8_t sector[512];
            if (!memory.read(buffer, sector, sizeof sector)) {
                r.error = "ProgFileSec: the buffer at " + Trace::hex(buffer, 8) + " is not in guest memory";
                return r;
            }
            r.r0 = disk_.write_sector(handle, sector, note);
            line = "ProgFileSec handle=" + num(handle);
        } else {
            r.cost = cost::CLOSE_FILE;
            const uint32_t length = args.arg(1);
            r.r0 = disk_.close(handle, length, note);
            line = "CloseFile handle=" + num(handle) + " length=" + num(length);
        }
    }
    if (trace_.on()) trace_.line(now, line + " -> " + num(r.r0) + " (" + note + ")");
    return r;
}

// Each case sets its result and cost and, when tracing, a line that is written at the end. Set,
// Get and the file calls return directly because they trace themselves. An error returns early,
// without a trace line.
CallResult DeviceModel::bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) {
    sync(now, memory);
    CallResult r;
    std::string line;
    switch (slot) {
        case SLOT_CTR_HP:
        case SLOT_USB_ISTR:
            r.cost = cost::USB_SERVICE;
            // The text is built only when tracing is on, which spares the frequent calls the
            // string work.
            if (trace_.on()) line = slot == SLOT_CTR_HP ? "CTR_HP" : "USB_Istr";
            break;
        case SLOT_USB_INIT:
            r.cost = cost::USB_INIT;
            if (trace_.on()) line = "USB_Init";
            break;
        case SLOT_POINT_SCR: {
            // Arguments arrive as 32-bit words and the BIOS takes halfwords, so the upper half is
            // dropped: 0x10005 becomes 5.
            const uint16_t x = uint16_t(args.arg(0)), y = uint16_t(args.arg(1));
            screen_.point(x, y);
            r.cost = cost::POINT_SCR;
            if (trace_.on()) line = "Point_SCR x=" + num(x) + " y=" + num(y);
            break;
        }
        case SLOT_LCD_SETPIXL: {
            const uint16_t color = uint16_t(args.arg(0));
            screen_.set_pixel(color);
            r.cost = cost::SET_PIXEL;
            if (trace_.on()) line = "LCD_SetPixl color=" + Trace::hex(color, 4);
            break;
        }
        case SLOT_LCD_GETPIXL:
            r.r0 = screen_.get_pixel();
            r.cost = cost::GET_PIXEL;
            if (trace_.on()) line = "LCD_GetPixl -> " + Trace::hex(r.r0, 4);
            break;
        case SLOT_CLEAR_SCREEN: {
            const uint16_t color = uint16_t(args.arg(0));
            screen_.clear(color);
            r.cost = cost::CLEAR_SCREEN;
            if (trace_.on()) line = "Clear_Screen color=" + Trace::hex(color, 4);
            break;
        }
        case SLOT_LCD_FILL: {
            // The first argument is the address of one colour, not of a row of pixels. It is read
            // once and used for the full count.
            const uint32_t at = args.arg(0);
            const uint16_t count = uint16_t(args.arg(1));
            uint16_t color = 0;
            if (!memory.read(at, &color, 2)) {
                r.error = "LCD_Fill: the colour at " + Trace::hex(at, 8) + " is not in guest memory";
                return r;
            }
            screen_.fill(color, count);
            // The time grows with the pixel count, so a long fill takes the guest correspondingly
            // longer than a short one.
            r.cost = cost::FILL_BASE + cost::tenths_us(cost::FILL_PIXEL_TENTHS_US * count);
            if (trace_.on()) line = "LCD_Fill color=" + Trace::hex(color, 4) + " count=" + num(count);
            break;
        }
        case SLOT_READ_FIFO:
            // The input channel passes the sample times it needs, and this callback fills in what
            // inputs A and B see at them. Both vectors must match `times` in length and order.
            r.r0 = input_.read_fifo([&](const std::vector<Cycles>& times, std::vector<double>& a, std::vector<double>& b) {
                // Lets the responses ask the output for its code changes up to a given time.
                const CircuitResponse::Predict predict = [&](Cycles until, std::vector<CodeChange>& changes) {
                    output_.predict(until, memory, changes);
                };
                response_.evaluate(times, predict, a);
                // Three ways to get B: its own stepped response, a constant zero when it is open,
                // or the plain output from A's response times a gain. With a gain of 0.5, an
                // output value of 1.2 gives 0.6.
                if (response_b_) {
                    response_b_->evaluate(times, predict, b);
                } else if (b_open_) {
                    b.assign(times.size(), 0.0);  // a floating input: the converter's zero level and noise
                } else {
                    response_.held_output(times, predict, b);
                    if (b_gain_ != 1.0)
                        for (double& v : b) v *= b_gain_;
                }
            });
            r.cost = cost::READ_FIFO;
            if (trace_.on()) line = "Read_FIFO -> " + Trace::hex(r.r0, 4);
            break;
        case SLOT_DISPLAY_STR: {
            const uint16_t x = uint16_t(args.arg(0)), y = uint16_t(args.arg(1)), color = uint16_t(args.arg(2));
            const uint8_t mode = uint8_t(args.arg(3));
            const uint32_t at = args.arg(4);
            std::string text;
            char ch = 0;
            // Reading one byte at a time keeps the access from going beyond the terminator, which
            // may be the last mapped byte. Text that reaches TEXT_LIMIT is cut there without an
            // error.
            while (text.size() < TEXT_LIMIT) {
                if (!memory.read(at + uint32_t(text.size()), &ch, 1)) {
                    r.error = "Display_Str: the text at " + Trace::hex(at, 8) + " runs out of guest memory";
                    return r;
                }
                if (ch == '\0') break;
                text += ch;
            }
            screen_.draw_text(x, y, color, mode, text);
            r.cost = cost::TEXT_BASE + cost::tenths_us(cost::TEXT_CHAR_TENTHS_US * text.size());
            // Traced here and not through `line`, because the text is moved away just below.
            // `line` stays empty, so the call isn't traced twice.
            if (trace_.on())
                trace_.line(now, "Display_Str x=" + num(x) + " y=" + num(y) + " color=" + Trace::hex(color, 4) +
                                     " mode=" + num(mode) + " " + Trace::quote(text));
            // Must come last: std::move gives up the text that the drawing, the cost and the trace
            // have used.
            if (user_) user_->on_text(DrawnText{now, x, y, color, mode, std::move(text)});
            break;
        }
        case SLOT_SET: return set(uint8_t(args.arg(0)), args.arg(1), now);
        case SLOT_GET: return get(uint8_t(args.arg(0)), now, memory);
        case SLOT_OPEN_FILE_WR:
        case SLOT_OPEN_FILE_RD:
        case SLOT_PROG_FILE_SEC:
        case SLOT_CLOSE_FILE: return file_call(slot, args, memory, now);
        default:
            // The address follows from the slot, four bytes to an entry: slot 3 lies 12 bytes
            // above the table's base.
            r.error = "the image called BIOS slot " + num(uint64_t(slot)) + " (address " +
                      Trace::hex(BIOS_TABLE_BASE + 4u * uint32_t(slot), 8) + "), which this BIOS does not have";
            return r;
    }
    if (trace_.on() && !line.empty()) trace_.line(now, line);
    return r;
}

}  // namespace

// Checks the options in turn and gives up at the first that fails, with `error` set and nullptr
// returned. The disk folder is made only after the other checks, so a bad option doesn't leave a
// new folder behind, and before the DeviceModel, whose Disk needs it to exist.
std::unique_ptr<Device> make_device(const DeviceOptions& options, std::string& error) {
    auto circuit = parse_circuit(options.dut, error);
    if (!circuit) return nullptr;
    auto front = make_front_end(*circuit, options.wiring, error);
    if (!front) return nullptr;
    auto faults = parse_faults(options.fail, error);
    if (!faults) return nullptr;
    // Written as the negation of the valid range so that NaN, which fails both comparisons, is
    // rejected too.
    if (!(options.noise_counts >= 0.0 && options.noise_counts <= 100.0)) {
        error = "the noise must lie between 0 and 100 counts rms";
        return nullptr;
    }
    if (!Disk::make_folder(options.disk_dir, error)) return nullptr;
    if (options.report) {
        std::fprintf(options.report, "circuit: %s\n", circuit->summary.c_str());
        if (!front->summary.empty()) std::fprintf(options.report, "%s\n", front->summary.c_str());
        // Flushed so that the wiring can be read before the run produces anything further.
        std::fflush(options.report);
    }
    return std::make_unique<DeviceModel>(options, *front, std::move(*faults));
}

}  // namespace ds203
