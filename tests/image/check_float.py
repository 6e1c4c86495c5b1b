#!/usr/bin/env python3
"""Checks that the firmware image computes in single precision: of our code and of the math library,
only the phase conversion of the tone measurement (rms_measurement's measure_buffered, which holds
the transform) calls double-precision helpers, and there exactly the
widening of the angle, the division by pi and the narrowing back (__aeabi_f2d, __aeabi_ddiv,
__aeabi_d2f, one call each). Prints the double helpers that the link pulled in, their sizes and who
calls them. The extended image, which converts its phase in single precision, is checked with
--no-double.

The call graph comes from the image's disassembly: every bl, and every b to the first instruction
of another function (a tail call). Helpers that call each other (the division shares code with the
multiplication, the conversions with the addition) are one family and are not callers.

Usage: check_float.py ANALYZER_ELF [PHASE_FUNCTION | --no-double]
                                     PHASE_FUNCTION: the symbol of the function that holds the
                                     phase conversion (default rms_measurement's measure_buffered);
                                     --no-double: no function may call a double helper (the
                                     extended image converts its phase in single precision)
       check_float.py --self-test    links small images with the cross compiler and checks that
                                     the check passes and fails on them as it should
Exits 0 when the check passes, 1 when it fails, 77 (skipped) when the image or the tools are missing.
"""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77

# The compiler's double-precision helpers under their run-time ABI and their libgcc names.
DOUBLE_HELPER = re.compile(
    r"^(__aeabi_(d\w+|f2d|i2d|ui2d|l2d|ul2d|cdcmp\w+|cdrcmp\w+)"
    r"|__(add|sub|mul|div)df3|__negdf2|__extendsfdf2|__truncdfsf2|__float(un)?(si|di)df"
    r"|__fix(uns)?df(si|di)|__(eq|ne|lt|le|gt|ge|cmp|unord)df2)$")
# The tone measurement's capture-and-transform (a function of rms_measurement's anonymous namespace).
PHASE_FUNCTION = "_ZN12_GLOBAL__N_116measure_bufferedEibPiPfS1_"
ALLOWED_CALLS = {"__aeabi_f2d": 1, "__aeabi_ddiv": 1, "__aeabi_d2f": 1}

HEADER = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")


def tool(name):
    path = shutil.which(name)
    if path is None:
        print(f"check_float: {name} not found; install binutils-arm-none-eabi", file=sys.stderr)
        sys.exit(SKIP)
    return path


def function_symbols(nm, elf):
    """Address -> (names, size) of every function symbol of the image."""
    out = subprocess.run([nm, "-S", "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    functions = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:  # no size: an entry of assembly code that falls or branches into another
            parts.insert(1, "0")
        if len(parts) != 4 or parts[2] not in "Tt" or parts[3].startswith("$"):
            continue
        address = int(parts[0], 16) & ~1
        names, size = functions.get(address, ([], 0))
        names.append(parts[3])
        functions[address] = (names, max(size, int(parts[1], 16)))
    return functions


def call_sites(objdump, elf, functions):
    """(caller address, callee address, site) of every call and tail call between functions."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True, capture_output=True,
                         text=True).stdout
    # Without raw bytes the branch lines are "addr:\tmnemonic\ttarget <sym+off>".
    branch = re.compile(r"^\s*([0-9a-f]+):\s+(bl|blx|b|b\.w|b\.n|b[a-z]{2}(?:\.[wn])?)\s+([0-9a-f]+) <")
    sites = []
    current = None
    for line in out.splitlines():
        header = HEADER.match(line)
        if header:
            address = int(header.group(1), 16)
            current = address if address in functions else None
            continue
        m = branch.match(line)
        if not m or current is None:
            continue
        site, mnemonic, target = int(m.group(1), 16), m.group(2), int(m.group(3), 16)
        # A bl or a plain branch (a tail call) to the first instruction of another function.
        if target in functions and target != current:
            sites.append((current, target, site, mnemonic))
    return sites


# Small images for the self-test: C functions under the names the check looks for, linked with
# libgcc as the firmware is. (source, expected exit, a text the report must hold)
PHASE = f"float {PHASE_FUNCTION}(float a) {{ return (float)((double)(a * 180.0f) / 3.141592653589793); }}\n"
ENTRY = "void _start(void) {}\n"
SELF_TESTS = [
    ("the phase conversion alone", PHASE + ENTRY, 0, "only the phase conversion"),
    ("a double literal elsewhere", PHASE + "float scale(float x) { return x * 1.1; }\n" + ENTRY, 1,
     "scale calls double-precision helpers"),
    ("a tail call into a double helper", PHASE + "double widen(float x) { return x; }\n" + ENTRY, 1,
     "widen calls double-precision helpers"),
    ("more double work in the tone measurement",
     f"float {PHASE_FUNCTION}(float a) {{ return (float)((double)(a * 180.0f) / 3.141592653589793 * 2.5); }}\n"
     + ENTRY, 1, "should call only"),
    ("no phase conversion in double", f"float {PHASE_FUNCTION}(float a) {{ return a * 57.29578f; }}\n" + ENTRY, 1,
     "does not call __aeabi_ddiv"),
]


def self_test():
    gcc = shutil.which("arm-none-eabi-gcc")
    if gcc is None:
        print("check_float: self-test skipped, arm-none-eabi-gcc not found")
        return SKIP
    import tempfile
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for what, source, expected, text in SELF_TESTS:
            c, elf = os.path.join(work, "t.c"), os.path.join(work, "t.elf")
            with open(c, "w") as f:
                f.write(source)
            subprocess.run([gcc, "-mcpu=cortex-m3", "-mthumb", "-mfloat-abi=soft", "-O2", "-nostartfiles",
                            "-nostdlib", "-e", "_start", "-Wl,--no-gc-sections", c, "-lgcc", "-o", elf],
                           check=True, capture_output=True)
            p = subprocess.run([sys.executable, os.path.abspath(__file__), elf], capture_output=True, text=True)
            ok = p.returncode == expected and text in p.stdout
            print(f"{'ok  ' if ok else 'FAIL'} {what}: exit {p.returncode}, expected {expected}")
            if not ok:
                print(p.stdout + p.stderr)
                failures += 1
    return 1 if failures else 0


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == "--self-test":
        return self_test()
    elf = sys.argv[1]
    phase_function = sys.argv[2] if len(sys.argv) == 3 else PHASE_FUNCTION
    no_double = phase_function == "--no-double"
    if not os.path.isfile(elf):
        print(f"check_float: skipped, no image at {elf} (scripts/build firmware builds it)")
        return SKIP
    nm, objdump = tool("arm-none-eabi-nm"), tool("arm-none-eabi-objdump")
    functions = function_symbols(nm, elf)

    def is_double(address):
        return any(DOUBLE_HELPER.match(n) for n in functions[address][0])

    def name(address):
        names = functions[address][0]
        aeabi = [n for n in names if n.startswith("__aeabi_")]
        return (aeabi or names)[0]

    doubles = sorted(a for a in functions if is_double(a))
    callers = {}
    for caller, callee, site, _ in call_sites(objdump, elf, functions):
        if is_double(callee) and not is_double(caller):
            callers.setdefault(caller, []).append((callee, site))

    print(f"double-precision helpers in the image ({sum(functions[a][1] for a in doubles)} bytes):")
    for a in doubles:
        print(f"  {functions[a][1]:5d}  {' = '.join(sorted(functions[a][0]))}")
    print("callers outside the helpers:")
    failures = []
    for caller, calls in sorted(callers.items()):
        counts = {}
        for callee, _ in calls:
            counts[name(callee)] = counts.get(name(callee), 0) + 1
        listing = ", ".join(f"{c} x{k}" for c, k in sorted(counts.items()))
        print(f"  {name(caller)}: {listing}")
        if phase_function not in functions[caller][0]:
            failures.append(f"{name(caller)} calls double-precision helpers: {listing}")
        elif counts != ALLOWED_CALLS:
            failures.append(f"{name(caller)} should call only {ALLOWED_CALLS} (the phase conversion), "
                            f"calls {counts}")
    if no_double:
        pass
    elif not any(phase_function in functions[c][0] for c in callers):
        # Without the phase conversion's division the image is not the one this check is about.
        failures.append("the tone measurement does not call __aeabi_ddiv: the phase conversion is not in double")
    for f in failures:
        print(f"FAIL: {f}")
    if failures:
        return 1
    print("single precision: " + ("no function uses double" if no_double else
                                  "only the phase conversion of the tone measurement uses double"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
