// A Thumb-2 interpreter for the ARMv7-M integer instructions of compiled code, which the machine
// runs between the events that need the emulated core (register accesses, faults, exceptions).
// It executes one translated block at a time and either completes it or leaves everything as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ds203 {

// The core's state as the interpreter keeps it.
struct CoreState {
    std::array<uint32_t, 16> r{};  // r13 is SP, r14 LR, r15 the address of the next instruction (bit 0 clear)
    bool n = false, z = false, c = false, v = false, q = false;
    uint8_t it = 0;  // ITSTATE: the base condition in bits 7..4 and the mask in bits 3..0; 0 outside an IT block

    // xPSR as the core shows it: N Z C V Q, the IT bits and the Thumb bit.
    uint32_t xpsr() const;
    void set_xpsr(uint32_t xpsr);
    bool operator==(const CoreState&) const = default;
};

// Memory the interpreter reaches itself: code and loads from flash and RAM, stores to RAM only.
struct DirectMemory {
    const uint8_t* flash = nullptr;
    uint32_t flash_base = 0, flash_size = 0;
    uint8_t* ram = nullptr;
    uint32_t ram_base = 0, ram_size = 0;
};

// A library function that a chain calls natively in place of the code of the block at its entry
// (see native_calls.h): its result from r0..r3 (false: declined, the function's own code runs),
// the cycles a call costs, whether the result takes r1 too, and the count of calls made.
struct NativeTarget {
    bool (*run)(const uint32_t r[4], uint32_t out[2]) = nullptr;
    uint64_t cost = 0;
    bool two_words = false;
    uint64_t* calls = nullptr;

    // The call on `s` at the function's entry (AAPCS: arguments in r0..r3, the return to LR):
    // true with the result in r0 (and r1), PC at the return and the call counted; false with
    // nothing changed when the function declines the arguments or LR is no Thumb return. The
    // caller charges the cost.
    bool call(CoreState& s) const {
        if (!(s.r[14] & 1)) return false;
        uint32_t out[2];
        if (!run(s.r.data(), out)) return false;
        s.r[0] = out[0];
        if (two_words) s.r[1] = out[1];
        s.r[15] = s.r[14] & ~1u;
        ++*calls;
        return true;
    }
};

// What run_chain asks of the machine between blocks.
class ChainHooks {
public:
    virtual ~ChainHooks() = default;
    // Makes the BIOS call of the slot at `pc` (whose `bx lr` has run) at time `now`, which it may
    // advance, also by passes of a loop that only polls the call, whose instructions it adds to
    // `skipped`; false when the chain must stop after it.
    virtual bool bios_call(uint32_t pc, CoreState& state, uint64_t& now, uint64_t& skipped) = 0;
    // Reads the register of `size` bytes at `address` (not flash, not RAM) for a load that runs at
    // time `at` (the end of its block: every access of a block sees that time); false, with nothing
    // read, when the machine leaves the access to the core.
    virtual bool read_register(uint32_t address, unsigned size, uint64_t at, uint32_t& value) = 0;
    // At the start of a pass of a poll loop (a block that prepare() marked `poll`), `repeated`
    // when the block before was a pass of the same loop, of `instructions` each: the passes that
    // the machine skips, advancing `now` by them, up to the first pass that may read otherwise than
    // the one before (a second call there would skip none); that pass runs next, and its reads are
    // the loop's.
    virtual uint64_t poll_pass(uint32_t pc, bool repeated, uint32_t instructions, uint64_t& now) = 0;
};

enum class BlockResult {
    Done,      // the block ran; state.r[15] is where execution goes on
    Declined,  // state and memory are as before the block: the emulated core must run it
    Stopped,   // in a chain: the block ran up to the instruction at state.r[15], which did not run
};

class Interpreter {
public:
    explicit Interpreter(DirectMemory memory);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs the `size` bytes of code at state.r[15] as one block: instruction by instruction until
    // the block's end, where its last instruction may branch; a block may start or end inside an
    // IT block (the engine ends blocks at page boundaries). Declines, undoing every register and
    // store of the block, when an instruction is not one it executes (system, coprocessor, exclusive
    // and saturating instructions, SVC, BKPT, UDF, WFI and the like, a division by zero), when an
    // access is unaligned or outside flash and
    // RAM (or a store to flash), when a branch would leave Thumb state, or when a branch comes
    // before the block's end.
    BlockResult run_block(CoreState& state, uint32_t size);
    // The same, with `slot` remembering the compiled block between calls (-1 at first). A block
    // run so becomes one that run_chain may run: `bios` marks the slot of a BIOS call, `native` a
    // function's entry that its native call stands in for when it can (it must outlive the
    // interpreter).
    BlockResult run_block(CoreState& state, uint32_t size, int32_t& slot, bool bios = false,
                          const NativeTarget* native = nullptr);
    // Makes the block at `address` one that run_chain may run, as run_block does, without running it;
    // `poll` marks a loop that only polls (the hooks' poll_pass comes first at each of its passes).
    void prepare(uint32_t address, uint32_t size, int32_t& slot, bool bios, const NativeTarget* native,
                 bool poll = false, uint8_t entry_it = 0);

    // Runs the blocks that run_block has run before, one after the other from state.r[15], each
    // charged the count of its instructions to `now` at its start, for as long as the next block
    // is such a block, not at `break_address`, and `now` is below `horizon`; at a function's entry
    // its native call comes first (its cost charged to `now`, and the chain goes on at LR).
    // Returns the instructions run (`now` also advances by the BIOS calls' durations and the
    // native calls' costs); `last` and `last_count` tell the last block run. When an instruction of a block is one that the interpreter leaves to the core, the
    // chain ends inside that block with `stopped_inside` set: the block is charged, the
    // instructions before that one have run, and state.r[15] is that instruction's address. A load
    // from outside flash and RAM is the hooks' read_register.
    uint64_t run_chain(CoreState& state, uint64_t& now, uint64_t horizon, uint32_t break_address, ChainHooks& hooks,
                       uint32_t& last, uint32_t& last_count, bool& stopped_inside);

    // Runs a whole call from state.r[15] until it returns to `return_address`, in blocks of the
    // interpreter's own making (each up to the first instruction that may write PC), and returns
    // the instructions run; nothing when an instruction is one the interpreter leaves to the core,
    // or after `limit` instructions. `stored_outside` tells whether it stored anywhere outside
    // [own_low, own_high) (its stack). For code run alone, on memory of its own: neither the BIOS
    // nor a register access nor the tick is served.
    std::optional<uint64_t> run_call(CoreState& state, uint32_t return_address, uint64_t limit, uint32_t own_low,
                                     uint32_t own_high, bool& stored_outside);

    // Forgets the block at `address` (its size changed).
    void forget(uint32_t address);

    // Stores made so far (each store instruction once): to tell that code between two moments
    // wrote no memory.
    uint64_t stores() const { return stores_; }

    // Forgets the decoded instructions (after the flash changed).
    void reset();

    struct Decoded;

private:
    struct Block {
        uint32_t size = 0;
        uint32_t first = 0, count = 0;  // its instructions in code_
        bool declines = false;          // holds an instruction that is never run here
        bool may_decline = false;       // holds one that may decline when it runs (memory, division, BX)
        bool bios = false;
        const NativeTarget* native = nullptr;
        bool poll = false;
        uint8_t entry_it = 0;  // the ITSTATE it was compiled for: it runs only when entered with it
        bool special = false;  // declines, native or poll: a chain looks closer before it enters
        // The two blocks that followed this one in chains most recently, the latest first
        // (no_block_ where the map had none; pc 1 for no entry): both ways of a conditional
        // branch. A chain that starts after blocks_ or block_at_ changed forgets them all first.
        std::array<uint32_t, 2> next_pc{1, 1};
        std::array<Block*, 2> next{};
    };
    // Decodes the block for entry with ITSTATE `entry_it`: the conditions of the instructions of
    // an IT block are fixed at compile time.
    int32_t compile(uint32_t start, uint32_t size, uint8_t entry_it = 0);
    // The size of a block of the interpreter's own making at `start`: up to the first instruction
    // that may write PC, at most 64 instructions.
    uint32_t own_block_size(uint32_t start) const;
    // What run_chain hands to execute and gets back from it: besides the arguments, what the
    // chain reads at every block and nothing in it changes (no block is compiled or forgotten in a
    // chain), and its tallies; kept in memory, away from the registers that the instructions'
    // handlers want.
    struct Chain {
        uint64_t& now;
        uint64_t horizon;
        uint32_t break_address;
        ChainHooks& hooks;
        bool& stopped_inside;
        uint32_t flash_base, flash_size;
        Block* blocks;
        const int32_t* block_at;
        const Decoded* code;
        uint64_t executed = 0;
        uint32_t last_pc, last_count;
        Block before_first{};  // stands for the block before the first: no successor of it matches
    };
    // UNDO: a decline restores the state and memory; otherwise the block stops at the instruction.
    // WATCH: a store outside [watch_low_, watch_low_ + watch_size_) sets stored_outside_.
    // CHAIN: `block` is ignored; runs the blocks one after the other from state.r[15], in one
    // dispatch loop, with `chain` as the arguments and result of run_chain (or of run_call).
    template <bool UNDO, bool WATCH = false, bool CHAIN = false>
    BlockResult execute(const Block* block, CoreState& state, Chain* chain = nullptr);
    uint8_t* host(uint32_t address, uint32_t bytes, bool writing);
    // Before a chain: the blocks' remembered successors, once blocks have changed since they were kept.
    void forget_stale_successors();

    DirectMemory memory_;
    std::vector<Decoded> code_;
    std::vector<Block> blocks_;
    std::vector<int32_t> block_at_;  // by halfword of flash: index into blocks_, -1 for none
    struct Undo {
        uint32_t address;
        uint32_t size;
        uint32_t old;
    };
    std::vector<Undo> undo_;
    CoreState saved_;  // the state at the start of a block that may decline
    uint64_t stores_ = 0;
    uint32_t watch_low_ = 0, watch_size_ = 0;
    bool stored_outside_ = false;
    uint64_t generation_ = 1;  // changes whenever block_at_ maps an address anew
    uint64_t linked_generation_ = 0;  // the generation for which the blocks' successors hold
    Block no_block_{.declines = true, .special = true};  // a chain's successor where no block is
};

}  // namespace ds203
