// Exact stepping of the circuit over the held output, with checkpoints for reading the past.
#include "circuit_response.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace ds203 {
namespace {
constexpr size_t STEP_CACHE_LIMIT = 1 << 16;
}  // namespace

void CircuitResponse::SegmentLog::Free::operator()(Segment* p) const { std::free(p); }

void CircuitResponse::SegmentLog::add_chunk() {
    if (!spare_.empty()) {
        chunks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
    } else {
        static_assert(sizeof(Segment) == 8, "a chunk of CHUNK segments is 2 MiB");
        constexpr size_t bytes = CHUNK * sizeof(Segment);
        void* p = std::aligned_alloc(bytes, bytes);
        if (!p) throw std::bad_alloc();
        // Advice only: where the system has no huge pages the chunk takes ordinary ones.
        ::madvise(p, bytes, MADV_HUGEPAGE);
        chunks_.emplace_back(static_cast<Segment*>(p));
    }
    tail_ = chunks_.back().get();
    tail_end_ = tail_ + CHUNK;
}

void CircuitResponse::SegmentLog::drop_front(size_t n) {
    head_ += n;
    size_ -= n;
    // The chunks wholly before the front, never the last one, which the next segment goes into.
    const size_t whole = std::min(head_ >> CHUNK_BITS, chunks_.size() - 1);
    if (whole == 0) return;
    for (size_t i = 0; i < whole; ++i) spare_.push_back(std::move(chunks_[i]));
    chunks_.erase(chunks_.begin(), chunks_.begin() + std::ptrdiff_t(whole));
    head_ -= whole * CHUNK;
}

CircuitResponse::CircuitResponse(const Circuit& circuit, double sample_phase)
    : circuit_(circuit), n_(circuit.linear.order()), x_(n_, 0.0) {
    const double shift = circuit.delay_seconds * double(CORE_HZ) - sample_phase;
    whole_ = int64_t(std::floor(shift));
    fraction_ = shift - double(whole_);
    if (fraction_ > 0.0) fraction_step_ = make_step((1.0 - fraction_) / double(CORE_HZ));
    log_.push_back(Segment::of(0, OUTPUT_ZERO_CODE));
    checkpoints_.push_back({0, 0, x_});
}

CircuitResponse::Step CircuitResponse::make_step(double seconds) const {
    // exp([A B; 0 0] h) = [Phi Gamma; 0 1]: the state after h seconds of constant input.
    Matrix m(n_ + 1, n_ + 1);
    for (size_t r = 0; r < n_; ++r) {
        for (size_t c = 0; c < n_; ++c) m(r, c) = circuit_.linear.a(r, c) * seconds;
        m(r, n_) = circuit_.linear.b(r, 0) * seconds;
    }
    const Matrix e = expm(m);
    Step step;
    step.phi.resize(n_ * n_);
    step.gamma.resize(n_);
    for (size_t r = 0; r < n_; ++r) {
        for (size_t c = 0; c < n_; ++c) step.phi[r * n_ + c] = e(r, c);
        step.gamma[r] = e(r, n_);
    }
    return step;
}

const CircuitResponse::Step& CircuitResponse::new_step_for(Cycles dt) {
    auto it = steps_.find(dt);
    if (it == steps_.end()) {
        if (steps_.size() >= STEP_CACHE_LIMIT) {
            steps_.clear();
            step_slots_.fill(StepSlot{});
        }
        it = steps_.emplace(dt, make_step(double(dt) / double(CORE_HZ))).first;
    }
    step_slots_[step_slot(dt)] = {dt, &it->second};
    return it->second;
}

void CircuitResponse::apply(const Step& step, std::vector<double>& x, double u) const {
    if (n_ == 0) return;
    if (n_ == 1) {
        // A first-order circuit, the most common one: the loop below without its overhead, the
        // same operations in the same order.
        double sum = step.gamma[0] * u;
        sum += step.phi[0] * x[0];
        x[0] = sum;
        return;
    }
    double next[32];
    for (size_t r = 0; r < n_; ++r) {
        double sum = step.gamma[r] * u;
        const double* row = &step.phi[r * n_];
        for (size_t c = 0; c < n_; ++c) sum += row[c] * x[c];
        next[r] = sum;
    }
    std::copy(next, next + n_, x.begin());
}

double CircuitResponse::output(const std::vector<double>& x, double u) const {
    double y = circuit_.linear.d * u;
    for (size_t c = 0; c < n_; ++c) y += circuit_.linear.c(0, c) * x[c];
    return y;
}

void CircuitResponse::step_slowly(Cycles start, double volts, Cycles end) {
    const Cycles dt = end - start;
    if (n_ == 1) {
        // The step of this interval, kept for the intervals like it that follow.
        const Step& step = step_for(dt);
        first_order_phi_ = step.phi[0];
        first_order_gamma_ = step.gamma[0];
        first_order_dt_ = dt;
        step_first_order(volts);
        x_[0] = first_order_x_;
    } else if (n_ > 1) {
        apply(step_for(dt), x_, volts);
    }
    if (end >= checkpoint_due_) {
        // The state now belongs to the segment about to be recorded.
        checkpoints_.push_back({log_base_ + log_.size(), end, {}});
        std::vector<double>& state = checkpoints_.back().x;
        if (!spare_states_.empty()) {
            state.swap(spare_states_.back());
            spare_states_.pop_back();
        }
        state = x_;
        if (checkpoints_.size() == 2) second_checkpoint_time_ = end;
        checkpoint_due_ = end + CHECKPOINT_CYCLES;
    }
}

void CircuitResponse::drop_before(Cycles limit) {
    while (checkpoints_.size() >= 2 && checkpoints_[1].time <= limit) {
        spare_states_.push_back(std::move(checkpoints_.front().x));
        checkpoints_.pop_front();
    }
    second_checkpoint_time_ = checkpoints_.size() >= 2 ? checkpoints_[1].time : NEVER;
    if (log_base_ < checkpoints_.front().segment) {
        log_.drop_front(size_t(checkpoints_.front().segment - log_base_));
        log_base_ = checkpoints_.front().segment;
    }
}

void CircuitResponse::keep_copy(Cycles until) {
    drop_copy();
    // Input times run up to a cycle past real ones (whole_ is at least -1): the copy takes the
    // segments up to the first that starts after that, and the checkpoints up to there.
    const Cycles last = until + 1;
    copy_base_ = log_base_;
    for (size_t i = 0; i < log_.size(); ++i) {
        copy_log_.push_back(log_[i]);
        if (log_[i].start() > last) break;
    }
    for (const Checkpoint& cp : checkpoints_) {
        if (cp.time > last) break;
        copy_checkpoints_.push_back({cp.segment, cp.time, {}});
        if (!spare_states_.empty()) {
            copy_checkpoints_.back().x.swap(spare_states_.back());
            spare_states_.pop_back();
        }
        copy_checkpoints_.back().x = cp.x;
    }
    copy_until_ = until;
    copy_on_ = true;
}

void CircuitResponse::drop_copy() {
    copy_on_ = false;
    copy_log_.clear();
    for (Checkpoint& cp : copy_checkpoints_) spare_states_.push_back(std::move(cp.x));
    copy_checkpoints_.clear();
}

const CircuitResponse::Segment* CircuitResponse::Timeline::future(uint64_t index) {
    if (!predict_) return nullptr;
    if (!predicted_) {
        predicted_ = true;
        std::vector<CodeChange> changes;
        (*predict_)(until_, changes);
        for (const CodeChange& c : changes)
            if (c.start > log_.back().start()) future_.push_back(Segment::of(c.start, c.code & 0x0FFF));
    }
    const uint64_t k = index - end_;
    return k < future_.size() ? &future_[k] : nullptr;
}

const CircuitResponse::Checkpoint& CircuitResponse::checkpoint_at(const std::deque<Checkpoint>& checkpoints, Cycles m) {
    auto cp = std::upper_bound(checkpoints.begin(), checkpoints.end(), m,
                               [](Cycles t, const Checkpoint& c) { return t < c.time; });
    if (cp != checkpoints.begin()) --cp;
    return *cp;
}

void CircuitResponse::evaluate(const std::vector<Cycles>& times, const Predict& predict,
                               std::vector<double>& out) {
    out.assign(times.size(), 0.0);
    if (times.empty() || circuit_.open) return;
    const bool fraction = fraction_ > 0.0;
    // Time t is read at m + (1 - fraction_) with m = t - whole_ - 1, or at m = t - whole_.
    const int64_t shift = whole_ + (fraction ? 1 : 0);
    size_t first = 0;
    while (first < times.size() && int64_t(times[first]) < shift) ++first;  // before power-up: at rest
    if (first == times.size()) return;
    const Cycles m_first = Cycles(int64_t(times[first]) - shift);
    const bool copy = reads_copy(m_first, times.back());
    Timeline timeline = copy ? Timeline(copy_log_, copy_base_, 0, nullptr) : Timeline(log_, log_base_, times.back(), &predict);
    const Checkpoint& cp = checkpoint_at(copy ? copy_checkpoints_ : checkpoints_, m_first);

    // From the checkpoint to each time in turn: `step` moves the state over an interval of
    // constant input, `read` gives the output at the time reached.
    const auto run = [&](auto& x, const auto& step, const auto& read) {
        uint64_t index = cp.segment;
        Cycles t = cp.time;
        for (size_t i = first; i < times.size(); ++i) {
            const Cycles m = Cycles(int64_t(times[i]) - shift);
            const Segment* seg = timeline.at(index);
            for (;;) {
                const Segment* next = timeline.at(index + 1);
                if (!next || next->start() > m) break;
                if (next->start() > t && n_ > 0) step(step_for(next->start() - t), x, seg->volts());
                t = next->start();
                ++index;
                seg = next;
            }
            if (m > t) {
                if (n_ > 0) step(step_for(m - t), x, seg->volts());  // a plain gain has no state to step
                t = m;
            }
            out[i] = read(x, seg->volts());
        }
    };
    if (n_ == 1) {
        // A first-order circuit, the most common one, with its state in a register: apply()'s and
        // output()'s operations in the same order.
        double x = cp.x[0];
        const double d = circuit_.linear.d, c = circuit_.linear.c(0, 0);
        const double fraction_gamma = fraction ? fraction_step_.gamma[0] : 0.0;
        const double fraction_phi = fraction ? fraction_step_.phi[0] : 0.0;
        run(x,
            [](const Step& step, double& state, double u) {
                double sum = step.gamma[0] * u;
                sum += step.phi[0] * state;
                state = sum;
            },
            [&](double state, double u) {
                if (fraction) {
                    double sum = fraction_gamma * u;
                    sum += fraction_phi * state;
                    state = sum;
                }
                double y = d * u;
                y += c * state;
                return y;
            });
        return;
    }
    std::vector<double> x = cp.x;
    std::vector<double> xf(n_);
    run(x, [this](const Step& step, std::vector<double>& state, double u) { apply(step, state, u); },
        [&](const std::vector<double>& state, double u) {
            if (!fraction) return output(state, u);
            xf = state;
            apply(fraction_step_, xf, u);
            return output(xf, u);
        });
}

void CircuitResponse::held_output(const std::vector<Cycles>& times, const Predict& predict,
                                  std::vector<double>& out) {
    out.resize(times.size());
    if (times.empty()) return;
    const bool copy = reads_copy(times.front(), times.back());
    Timeline timeline = copy ? Timeline(copy_log_, copy_base_, 0, nullptr) : Timeline(log_, log_base_, times.back(), &predict);
    uint64_t index = checkpoint_at(copy ? copy_checkpoints_ : checkpoints_, times.front()).segment;
    for (size_t i = 0; i < times.size(); ++i) {
        for (const Segment* next; (next = timeline.at(index + 1)) && next->start() <= times[i];) ++index;
        out[i] = timeline.at(index)->volts();
    }
}

}  // namespace ds203
