// What the machine needs to know of Thumb code without running it: instruction lengths (for the
// cycle count of a block) and whether a block is a loop that only polls (for fast-forwarding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ds203::thumb {

// Length in bytes of the instruction whose first halfword is `hw`: 4 for the 32-bit encodings.
constexpr unsigned length(uint16_t hw) { return (hw >> 11) >= 0x1D ? 4 : 2; }

// Instructions in `size` bytes of code.
unsigned count_instructions(const uint8_t* code, size_t size);

// True when the block at `address` (code[0..size)) is a loop that polls: its last instruction is a
// branch back to `address`, and the rest only loads into registers and compares, so that as long as
// what it loads stays the same, each pass leaves the registers and flags exactly as the last one.
bool is_poll_loop(const uint8_t* code, size_t size, uint32_t address);

// True when the block is one unconditional branch to itself (`b .`): the processor is halted.
bool is_branch_to_self(const uint8_t* code, size_t size, uint32_t address);

// True when the instruction at `code` may run at another address unchanged: not PC-relative, not
// a branch, not an IT instruction.
bool is_relocatable(const uint8_t* code);

// True when the code (decoded from its start) reaches exactly `size` bytes and its last instruction
// other than NOPs is an unconditional branch or return outside any IT block, so that execution
// never runs past its end.
bool ends_with_barrier(const uint8_t* code, size_t size);

// Writes a B.W at `code` (address `from`) to `to`; within 16 MiB.
void encode_branch(uint8_t* code, uint32_t from, uint32_t to);

// The offset in the block of the first load or store whose address range, computed from `regs`
// (r0..r15 as they are when that instruction is about to run), holds `address`; nothing if none.
// Used to find the instruction that faulted on a bad address, since the registers then hold the
// state just before it.
std::optional<uint32_t> find_access(const uint8_t* code, size_t size, uint32_t block, const uint32_t regs[16],
                                    uint32_t address);

}  // namespace ds203::thumb
