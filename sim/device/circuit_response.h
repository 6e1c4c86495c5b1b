// The circuit's output over time, solved exactly from the held output: the linear part is
// stepped with its exact discretisation over each interval of constant input (the interval's
// matrix exponential), and the delay shifts the time at which it is read. All stages are linear
// and time-invariant, so the chain's delays add up to one and commute with the rest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit.h"
#include "device.h"
#include "signal_output.h"

namespace ds203 {

class CircuitResponse {
public:
    // `sample_phase` (0 to 1 cycle) is added to every time read: the converter samples in the
    // middle of a cycle, so a sample never coincides with an output change.
    explicit CircuitResponse(const Circuit& circuit, double sample_phase = 0.0);

    // The output holds its 12-bit `code` (output_volts) from cycle `start` on; starts never go
    // back and stay below 2^48 (45 days). Before the first record the output is at 0 V
    // (OUTPUT_ZERO_CODE) from cycle 0 on, and the circuit at rest.
    void record(Cycles start, uint16_t code);

    // Records a run of changes as record() does them one by one, faster (below).
    class Recorder;

    // Circuit output in volts at each of `times` (real cycles, ascending). Times whose delayed
    // input lies after the last record come from `predict(until, changes)`, which appends the
    // output's code changes after the last record up to real cycle `until`.
    using Predict = std::function<void(Cycles until, std::vector<CodeChange>& changes)>;
    void evaluate(const std::vector<Cycles>& times, const Predict& predict, std::vector<double>& out);
    // The recorded output itself, as held at each of `times` (real cycles, ascending): what an
    // input wired straight to the output reads within those cycles. Needs no stepping, and the
    // history it reads is kept for evaluate() anyway.
    void held_output(const std::vector<Cycles>& times, const Predict& predict, std::vector<double>& out);

    // History that only serves output times before `real_time` may be dropped. Called at every
    // access of the firmware, so what keeps the history as it is returns inline.
    void forget_before(Cycles real_time) {
        const int64_t input_time = int64_t(real_time) - whole_ - 1;
        if (real_time == NEVER || input_time <= 0) return;
        if (Cycles(input_time) < second_checkpoint_time_) return;
        drop_before(Cycles(input_time));
    }

    // Keeps a copy of the history that serves real times up to `until` (before the last record),
    // from the oldest still kept on, so that forget_before() may drop it from the log: a read that
    // starts before the log's front and ends by `until` comes from the copy, the same to the bit
    // as from a log that had kept it all. A new copy replaces the last.
    void keep_copy(Cycles until);
    void drop_copy();
    bool has_copy() const { return copy_on_; }

    size_t history_size() const { return log_.size(); }

private:
    // A checkpoint of the state at least every this many cycles of input time, so that reading
    // the output at a past moment steps over at most this much history.
    static constexpr Cycles CHECKPOINT_CYCLES = 8192;

    // The output's code from a start on, in 8 bytes: the start in the upper 48 bits, the code in
    // the lower 16. The history is most of the response's memory (up to two million segments).
    struct Segment {
        uint64_t packed;
        static Segment of(Cycles start, uint16_t code) { return {(start << 16) | code}; }
        Cycles start() const { return packed >> 16; }
        uint16_t code() const { return uint16_t(packed); }
        double volts() const { return OUTPUT_VOLTS[code()]; }
    };
    struct Step {
        std::vector<double> phi;    // n x n
        std::vector<double> gamma;  // n
    };
    struct Checkpoint {
        uint64_t segment;  // absolute index of the segment whose start the state belongs to
        Cycles time;
        std::vector<double> x;
    };
    class SegmentLog;
    // The segments of `log` (the first at absolute index `base`) and, past the last, those that
    // `predict` gives up to `until` (asked for once, when first needed); null past those, and past
    // the log without a prediction.
    class Timeline {
    public:
        Timeline(const SegmentLog& log, uint64_t base, Cycles until, const Predict* predict)
            : log_(log), base_(base), until_(until), predict_(predict), end_(base + log.size()) {}
        const Segment* at(uint64_t index) { return index < end_ ? &log_[index - base_] : future(index); }

    private:
        const Segment* future(uint64_t index);
        const SegmentLog& log_;
        uint64_t base_;
        Cycles until_;
        const Predict* predict_;
        uint64_t end_;
        bool predicted_ = false;
        std::vector<Segment> future_;
    };
    // The latest of `checkpoints` at or before input time `m`, the earliest one if history is gone.
    static const Checkpoint& checkpoint_at(const std::deque<Checkpoint>& checkpoints, Cycles m);
    // Whether a read of input times from `first` and of real times up to `last` comes from the copy.
    bool reads_copy(Cycles first, Cycles last) const {
        return copy_on_ && first < checkpoints_.front().time && last <= copy_until_;
    }

    // The step over dt cycles. The few intervals that recur (the output's period and its
    // multiples, the capture's offsets from the output's changes) come from a small table in
    // front of the cache of all steps, a slot for each dt's hash.
    const Step& step_for(Cycles dt) {
        const StepSlot& slot = step_slots_[step_slot(dt)];
        return slot.step && slot.dt == dt ? *slot.step : new_step_for(dt);
    }
    const Step& new_step_for(Cycles dt);
    static size_t step_slot(Cycles dt) { return size_t((dt * 0x9E3779B97F4A7C15u) >> (64 - STEP_SLOT_BITS)); }
    // Drops the checkpoints and history before input time `limit`, keeping the checkpoint at or
    // before it.
    void drop_before(Cycles limit);
    Step make_step(double seconds) const;
    void apply(const Step& step, std::vector<double>& x, double u) const;
    double output(const std::vector<double>& x, double u) const;
    // Steps the running state over the segment it belongs to, which ends at `end`, leaving a
    // checkpoint behind where one is due; the step of a first-order circuit's interval is kept
    // for the intervals like it that follow (Recorder::record takes those inline).
    void step_first_order(double u) {
        double sum = first_order_gamma_ * u;
        sum += first_order_phi_ * first_order_x_;
        first_order_x_ = sum;
    }
    void step_slowly(Cycles start, double volts, Cycles end);

    Circuit circuit_;
    size_t n_;
    // A time t is read at input time t - shift, shift = delay - sample phase in cycles, taken as
    // whole_ + fraction_ with fraction_ in [0, 1) and whole_ at least -1.
    int64_t whole_ = 0;
    double fraction_ = 0.0;
    Step fraction_step_;  // over (1 - fraction_) of a cycle, when there is a fraction

    // The segments in order, in chunks of 2 MiB that are kept for reuse once their segments are
    // dropped: the steady stream of new segments and dropped old ones neither copies nor moves
    // anything, and memory once touched serves again. A capture can hold two seconds of history,
    // two million segments at the fastest output; each chunk is offered to the system as one huge
    // page, so that touching it costs one page fault instead of 512.
    class SegmentLog {
    public:
        static constexpr size_t CHUNK_BITS = 18;  // 2^18 segments of 8 bytes: 2 MiB
        static constexpr size_t CHUNK = size_t(1) << CHUNK_BITS;

        void push_back(const Segment& s) {
            if (tail_ == tail_end_) add_chunk();
            *tail_++ = s;
            ++size_;
        }
        const Segment& back() const { return tail_[-1]; }
        // For a writer that fills the last chunk's room itself (Recorder): the room, and where
        // the writer has filled it to; add_chunk() only once the room is full.
        Segment* tail() const { return tail_; }
        Segment* room_end() const { return tail_end_; }
        void filled_to(Segment* tail) {
            size_ += size_t(tail - tail_);
            tail_ = tail;
        }
        void add_chunk();
        const Segment& operator[](size_t i) const {
            const size_t k = head_ + i;
            return chunks_[k >> CHUNK_BITS].get()[k & (CHUNK - 1)];
        }
        size_t size() const { return size_; }
        void drop_front(size_t n);
        void clear() { drop_front(size_); }

    private:
        struct Free {
            void operator()(Segment* p) const;
        };
        using Chunk = std::unique_ptr<Segment, Free>;

        std::vector<Chunk> chunks_;  // chunks_[0] holds the front at head_, the last one the back
        std::vector<Chunk> spare_;   // dropped chunks, for the next ones
        size_t head_ = 0, size_ = 0;
        Segment* tail_ = nullptr;      // just past back(), in the last chunk
        Segment* tail_end_ = nullptr;  // the end of the last chunk
    };
    SegmentLog log_;
    uint64_t log_base_ = 0;          // absolute index of log_.front()
    // The running state belongs to the start of the last segment; a first-order circuit keeps it
    // in first_order_x_ and copies it into x_ for a checkpoint.
    std::vector<double> x_;
    double first_order_x_ = 0.0;
    std::deque<Checkpoint> checkpoints_;
    std::vector<std::vector<double>> spare_states_;  // the states of dropped checkpoints, for new ones
    // The copy that keep_copy() makes: segments from absolute index copy_base_ on, and their
    // checkpoints.
    SegmentLog copy_log_;
    uint64_t copy_base_ = 0;
    std::deque<Checkpoint> copy_checkpoints_;
    Cycles copy_until_ = 0;
    bool copy_on_ = false;
    Cycles second_checkpoint_time_ = NEVER;  // checkpoints_[1].time; NEVER while there is only one

    std::unordered_map<Cycles, Step> steps_;  // node-based: a step stays where it is until a clear
    struct StepSlot {
        Cycles dt = 0;
        const Step* step = nullptr;  // in steps_; null: empty
    };
    static constexpr unsigned STEP_SLOT_BITS = 9;
    std::array<StepSlot, size_t(1) << STEP_SLOT_BITS> step_slots_{};
    Cycles checkpoint_due_ = CHECKPOINT_CYCLES;  // when the next checkpoint is due: the last one's time and CHECKPOINT_CYCLES
    // The first-order step of the last interval stepped over (dt 0: none, or not first-order).
    Cycles first_order_dt_ = 0;
    double first_order_phi_ = 0.0, first_order_gamma_ = 0.0;
};

// Records a run of changes as record() does them one by one, with the running state, the
// log's back and its free room in locals while the run lasts, so that a loop over the output's
// entries keeps them in registers (up to a million changes a second of virtual time). done()
// gives them back to the response, which nothing else may use meanwhile. (No destructor does it:
// one would keep the recorder in memory for the unwinding, and its state out of registers.)
class CircuitResponse::Recorder {
public:
    explicit Recorder(CircuitResponse& r)
        : r_(r), tail_(r.log_.tail()), room_end_(r.log_.room_end()), start_(tail_[-1].start()),
          code_(tail_[-1].code()), x_(r.first_order_x_) {
        load_step();
    }
    // Gives the state back to the response; the recorder is not used after it.
    void done() {
        r_.first_order_x_ = x_;
        r_.log_.filled_to(tail_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // `code`: the output's 12-bit code, as CircuitResponse::record takes it. Always inlined: out
    // of the caller's loop the recorder's state would go through memory at every change.
    [[gnu::always_inline]] void record(Cycles start, uint16_t code) {
        code &= 0x0FFF;
        if (code == code_) return;
        if (start <= start_) {
            // A second change at the same cycle replaces the first; the state kept for the
            // segment belongs to its start and does not depend on its level.
            tail_[-1] = Segment::of(start_, code);
            code_ = code;
            return;
        }
        // The last segment is complete: the running state, which always belongs to it, moves
        // to its end at once. A first-order circuit steps as step_first_order() does, in the
        // same order; a plain gain has nothing to step until a checkpoint is due.
        if (start < due_ && (start - start_ == dt_ || plain_)) {
            double sum = gamma_ * OUTPUT_VOLTS[code_];
            sum += phi_ * x_;
            x_ = sum;
        } else {
            step_slowly(start);
        }
        if (tail_ == room_end_) new_chunk();
        *tail_++ = Segment::of(start, code);
        start_ = start;
        code_ = code;
    }

private:
    void load_step() {
        dt_ = r_.first_order_dt_;
        due_ = r_.checkpoint_due_;
        phi_ = r_.first_order_phi_;
        gamma_ = r_.first_order_gamma_;
        plain_ = r_.n_ == 0;
    }
    void step_slowly(Cycles end) {
        r_.first_order_x_ = x_;
        r_.log_.filled_to(tail_);
        r_.step_slowly(start_, OUTPUT_VOLTS[code_], end);
        x_ = r_.first_order_x_;
        load_step();
    }
    void new_chunk() {
        r_.log_.filled_to(tail_);
        r_.log_.add_chunk();
        tail_ = r_.log_.tail();
        room_end_ = r_.log_.room_end();
    }

    CircuitResponse& r_;
    Segment* tail_;      // just past the log's back
    Segment* room_end_;  // the end of the last chunk
    Cycles start_;       // the back's start and code
    uint16_t code_;
    double x_;           // first_order_x_
    Cycles dt_ = 0, due_ = 0;
    double phi_ = 0.0, gamma_ = 0.0;
    bool plain_ = false;
};

inline void CircuitResponse::record(Cycles start, uint16_t code) {
    Recorder recorder(*this);
    recorder.record(start, code);
    recorder.done();
}

}  // namespace ds203
