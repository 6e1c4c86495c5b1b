#!/usr/bin/env python3
"""Checks the linked firmware image: the vector table and its handlers, the BIOS entry symbols, the
memory layout against the application slot and RAM, that the reset and hard-fault entries take the
stack pointer before they use the stack, and that nothing of the C++ runtime or of the C library's
formatted I/O was linked in.

Usage: check_image.py ANALYZER_ELF [ANALYZER_MAP]
Exits 0 when every check passes, 1 when one fails, 77 (skipped) when the image has not been built.
"""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77

FLASH_START, FLASH_END = 0x08024000, 0x08024000 + 32 * 1024
RAM_START, RAM_END = 0x20003000, 0x2000C000
STACK_RESERVE = 2048  # bytes that the static data must leave to the stack
VECTOR_WORDS = 76

HANDLER_SLOTS = {
    1: "Reset_Handler",
    2: "NMIException",
    3: "HardFaultException",
    4: "MemManageException",
    5: "BusFaultException",
    6: "UsageFaultException",
    35: "USB_HP_CAN_TX_IRQHandler",
    36: "USB_LP_CAN_RX0_IRQHandler",
    45: "TIM3_IRQHandler",
}

BIOS_TABLE = 0x08004200
BIOS_LIST = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "DS203", "BIOS_list.h"))


def bios_slots(path=BIOS_LIST):
    """symbol -> slot of every entry in the BIOS's one list (BIOS_ENTRY lines)."""
    slots = {}
    for line in open(path):
        m = re.match(r"\s*BIOS_ENTRY\(\s*(\w+)\s*,\s*(\d+)\s*,", line)
        if m:
            slots[m.group(1)] = int(m.group(2))
    return slots


# Symbols that only the C++ runtime, the unwinder, the heap or the C library's stdio bring along.
FORBIDDEN_SYMBOLS = re.compile(
    r"^(__cxa_\w+|_Unwind_\w+|__gxx_personality_\w+|__aeabi_unwind_cpp_pr\d|_Zn[wa]\w*|_Zd[la]\w*"
    r"|_?_?v?f?i?printf(_r)?|_svfi?printf_r|_printf_i|_vfi?printf_r|_?sprintf(_r)?"
    r"|_malloc_r|malloc|_free_r|free|_sbrk|_sbrk_r|_impure_ptr|__sinit|_fflush_r|atexit|__libc_init_array)$")
# Archive members of the C library that would mean formatted I/O, a heap or exit handling.
FORBIDDEN_MEMBERS = re.compile(r"printf|scanf|malloc|mallocr|stdio|findfp|fflush|wsetup|makebuf|atexit|exit|sbrk")

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


def tool(name):
    path = shutil.which(name)
    if not path:
        print(f"check_image: {name} not found; install the Debian package binutils-arm-none-eabi "
              "(scripts/setup does)", file=sys.stderr)
        sys.exit(1)
    return path


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def symbols(readelf, elf):
    """name -> (value, size, type, section index) from the full symbol table."""
    table = {}
    for line in run(readelf, "-s", "-W", elf).splitlines():
        f = line.split()
        if len(f) == 8 and f[0].endswith(":") and f[1] != "Value":
            table.setdefault(f[7], (int(f[1], 16), int(f[2], 0), f[3], f[6]))
    return table


def sections(objdump, elf):
    """name -> (size, vma, lma, flags) of every section."""
    table = {}
    lines = run(objdump, "-h", "-w", elf).splitlines()
    for line in lines:
        f = line.split()
        if len(f) >= 7 and f[0].isdigit():
            table[f[1]] = (int(f[2], 16), int(f[3], 16), int(f[4], 16), " ".join(f[7:]))
    return table


def section_words(objdump, elf, name):
    words = []
    for line in run(objdump, "-s", "-j", name, elf).splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if m:
            for chunk in m.group(2).split():
                words.append(int.from_bytes(bytes.fromhex(chunk), "little"))
    return words


def check_vectors(objdump, elf, syms, secs):
    vec = secs.get(".isr_vector")
    if not check(vec is not None, ".isr_vector section present"):
        return
    check(vec[1] == FLASH_START, f".isr_vector at 0x{FLASH_START:08X} (is 0x{vec[1]:08X})")
    check(vec[0] == 4 * VECTOR_WORDS, f".isr_vector holds {VECTOR_WORDS} words (is {vec[0]} bytes)")
    g = syms.get("g_pfnVectors")
    check(g is not None and g[0] == FLASH_START and g[1] == 4 * VECTOR_WORDS,
          "g_pfnVectors is the 304-byte table at the start of the image")
    words = section_words(objdump, elf, ".isr_vector")
    if not check(len(words) == VECTOR_WORDS, f"read {VECTOR_WORDS} vector words (read {len(words)})"):
        return
    check(words[0] == RAM_END, f"slot 0 is the stack top 0x{RAM_END:08X} (is 0x{words[0]:08X})")
    for slot, name in sorted(HANDLER_SLOTS.items()):
        s = syms.get(name)
        if not check(s is not None and s[2] == "FUNC", f"{name} is a function of the image"):
            continue
        check(words[slot] == s[0] and words[slot] & 1 == 1,
              f"slot {slot}: {name} 0x{s[0]:08X} with the Thumb bit (holds 0x{words[slot]:08X})")
    stray = [i for i in range(VECTOR_WORDS) if i != 0 and i not in HANDLER_SLOTS and words[i] != 0]
    check(not stray, "every other slot is 0" + (f" (not: {stray})" if stray else ""))


def check_bios(syms):
    slots = bios_slots()
    check(slots and len(set(slots.values())) == len(slots) and all(0 <= n < 64 for n in slots.values()),
          f"DS203/BIOS_list.h lists {len(slots)} entries, each in its own slot of the 64")
    for name, slot in slots.items():
        s = syms.get(name)
        want = BIOS_TABLE + 4 * slot
        got = f"0x{s[0]:08X} {s[2]} {s[3]}" if s else "missing"
        check(s is not None and s[3] == "ABS" and s[2] == "FUNC" and s[0] == want | 1,
              f"{name} is the absolute Thumb function 0x{want:08X} (is {got})")


def check_layout(syms, secs, entry):
    need = ["_sidata", "_etext", "_sdata", "_edata", "_sbss", "_ebss", "_estack"]
    missing = [n for n in need if n not in syms]
    if not check(not missing, "link layout symbols present" + (f" (missing {missing})" if missing else "")):
        return
    v = {n: syms[n][0] for n in need}
    check(v["_sdata"] == RAM_START, f"_sdata at 0x{RAM_START:08X} (is 0x{v['_sdata']:08X})")
    check(v["_estack"] == RAM_END, f"_estack at 0x{RAM_END:08X} (is 0x{v['_estack']:08X})")
    check(v["_sidata"] == v["_etext"], "_sidata equals _etext")
    check(v["_sbss"] == v["_edata"], "_sbss equals _edata")
    check(all(x % 4 == 0 for x in v.values()), "every bound is a multiple of 4")
    check(v["_sdata"] <= v["_edata"] <= v["_ebss"] <= v["_estack"], "data, then bss, then the stack top")
    stack = v["_estack"] - v["_ebss"]
    check(stack >= STACK_RESERVE, f"{stack} bytes left to the stack (at least {STACK_RESERVE})")
    data = secs.get(".data")
    data_size = data[0] if data else 0
    if data:
        check(data[2] == v["_sidata"], f".data loads from _sidata 0x{v['_sidata']:08X} (LMA 0x{data[2]:08X})")
    check(v["_sidata"] + data_size <= FLASH_END, "code, constants and initial values fit the 32 KiB slot")
    for name, (size, vma, lma, flags) in secs.items():
        if "ALLOC" not in flags or size == 0:
            continue
        in_flash = FLASH_START <= vma and vma + size <= FLASH_END
        in_ram = RAM_START <= vma and vma + size <= RAM_END
        check(in_flash or in_ram, f"{name} 0x{vma:08X}+{size} lies in the flash slot or the RAM")
        if in_ram and "LOAD" in flags:
            check(FLASH_START <= lma and lma + size <= FLASH_END, f"{name} initial values lie in the flash slot")
    for name in (".preinit_array", ".init_array", ".fini_array"):
        size = secs.get(name, (0,))[0]
        check(size == 0, f"{name} is empty (no run-time constructors or destructors)")
    reset = syms.get("Reset_Handler")
    check(reset is not None and entry == reset[0], f"the entry point is Reset_Handler (is 0x{entry:08X})")
    print(f"info  flash {v['_sidata'] + data_size - FLASH_START} of {FLASH_END - FLASH_START} bytes, "
          f"RAM {v['_ebss'] - v['_sdata']} of {RAM_END - RAM_START} bytes static, {stack} for the stack")


def instructions(objdump, elf, name):
    """(mnemonic, operands) of the function's instructions, in address order."""
    out = []
    for line in run(objdump, "-d", f"--disassemble={name}", elf).splitlines():
        m = re.match(r"^\s+[0-9a-f]+:\s+(?:[0-9a-f]{4} ?){1,2}\s+(\S+)\s*([^@;]*)", line)
        if m:
            out.append((m.group(1), m.group(2).strip()))
    return out


def uses_stack(mnemonic, operands):
    return (mnemonic.startswith(("push", "stmdb")) or mnemonic in ("bl", "blx") or
            (mnemonic.startswith(("str", "ldr", "sub", "add")) and re.search(r"\bsp\b", operands) is not None))


def check_entries(objdump, elf):
    # The reset entry takes the stack as it finds it: the stack pointer is loaded before any use.
    code = instructions(objdump, elf, "Reset_Handler")
    load = next((i for i, (m, o) in enumerate(code) if m.startswith("mov") and o.startswith("sp,")), None)
    check(load is not None and not any(uses_stack(m, o) for m, o in code[:load]),
          "Reset_Handler loads the stack pointer before it uses the stack")
    calls = [o for m, o in code if m.startswith("bl")]
    check(any("<main>" in o for o in calls), "Reset_Handler calls main")
    # The hard-fault entry saves the main stack pointer before anything is pushed on that stack.
    code = instructions(objdump, elf, "HardFaultException")
    save = next((i for i, (m, o) in enumerate(code) if m == "mrs" and o.lower().endswith("msp")), None)
    store = next((i for i, (m, o) in enumerate(code) if m.startswith("str")), None)
    check(save is not None and store is not None and save < store and
          not any(uses_stack(m, o) for m, o in code[:store + 1]),
          "HardFaultException stores MSP before it uses the stack")
    check(any(m.startswith("b") and "<_HardFaultException>" in o for m, o in code),
          "HardFaultException continues in _HardFaultException")


def check_runtime(syms, map_path):
    bad = sorted(n for n in syms if FORBIDDEN_SYMBOLS.match(n))
    check(not bad, "no C++ runtime, unwinder, heap or stdio symbols" + (f" (found {bad})" if bad else ""))
    if not os.path.exists(map_path):
        check(False, f"link map {map_path} present")
        return
    members = []
    with open(map_path) as f:
        text = f.read()
    head = text.split("Memory Configuration")[0]
    for m in re.finditer(r"^(\S+\.a)\((\S+)\)", head, re.M):
        members.append((os.path.basename(m.group(1)), m.group(2)))
    cxx = [f"{a}({o})" for a, o in members if a.startswith(("libstdc++", "libsupc++"))]
    check(not cxx, "nothing from libstdc++ or libsupc++" + (f" (found {cxx})" if cxx else ""))
    stdio = [f"{a}({o})" for a, o in members if a.startswith("libc") and FORBIDDEN_MEMBERS.search(o)]
    check(not stdio, "no printf family, heap or exit handling from the C library"
          + (f" (found {stdio})" if stdio else ""))
    print("info  archive members linked: " + (", ".join(f"{a}({o})" for a, o in members) or "none"))
    for name in ("snprintf", "vsnprintf", "tfp_format"):
        if name in syms:
            m = re.search(r"^ \.text\." + name + r"\s*\n?\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S+)", text, re.M)
            check(m is not None and "compact_printf" in m.group(1),
                  f"{name} is the image's own formatter" + (f" (from {m.group(1)})" if m else ""))


def main():
    if len(sys.argv) < 2 or not sys.argv[1]:
        print("check_image: no firmware image given (build it with scripts/build firmware); skipped")
        return SKIP
    elf = sys.argv[1]
    map_path = sys.argv[2] if len(sys.argv) > 2 else os.path.splitext(elf)[0] + ".map"
    if not os.path.exists(elf):
        print(f"check_image: {elf} does not exist (build it with scripts/build firmware); skipped")
        return SKIP
    readelf = tool("arm-none-eabi-readelf")
    objdump = tool("arm-none-eabi-objdump")
    syms = symbols(readelf, elf)
    secs = sections(objdump, elf)
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", run(readelf, "-h", elf)).group(1), 16)
    check_vectors(objdump, elf, syms, secs)
    check_bios(syms)
    check_layout(syms, secs, entry)
    check_entries(objdump, elf)
    check_runtime(syms, map_path)
    if failures:
        print(f"check_image: {len(failures)} check(s) failed")
        return 1
    print("check_image: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
