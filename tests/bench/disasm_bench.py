"""The disassembler benchmark, run by run_disasm_bench:

  disasm_bench.py BUILD_DIR [RUNS]

The code of our own program (its .text up to the linker's tables) is written to a file once.
Then each side is a whole process that disassembles all of it linearly and writes the same
thing, one line of text per instruction and nothing else, to the null device: disasm_dump.exe
--text under Wine (our disassembler), and `objdump -D -b binary -m i386 -M intel
--no-show-raw-insn --no-addresses` (-D: raw bytes carry no section flags, so -d would list
nothing; the two options leave out the addresses and raw bytes our text does not carry). They
run in turns (timing.py says what is counted: wall, CPU with the wineserver's part, peak
memory). Each side's output is counted once, untimed. Instructions per second are the
instruction count over the median run, start-up included on both sides."""
import pathlib
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "crashreport"))
from timing import Side, compare, winpath  # noqa: E402
from check_disasm import program_code  # noqa: E402

OBJDUMP = ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel", "--no-show-raw-insn", "--no-addresses"]


def text_stats(data):
    """(instruction lines, bytes): objdump's header and label lines are not instructions."""
    lines = data.splitlines()
    return sum(1 for line in lines if line.startswith((b" ", b"\t"))), len(data)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    tool = build / "tests" / "crashreport" / "disasmdump" / "disasm_dump.exe"
    # The program's unstripped copy: the same code, with the symbols that mark where it ends.
    program = build / "bin" / "RIDARORUVIZ.EXE.debug"
    base, code = next(program_code(str(program)))
    data = build / "bench-data"
    data.mkdir(exist_ok=True)
    code_file = data / "program.text"
    code_file.write_bytes(code)
    ours = ["wine", str(tool), "--text", winpath(code_file)]
    with tempfile.TemporaryDirectory() as folder:
        lines = pathlib.Path(folder) / "lines"
        subprocess.run([*ours, winpath(lines), str(base)], check=True)
        our_text = lines.read_bytes()
    their_text = subprocess.run([*OBJDUMP, str(code_file)], check=True, capture_output=True).stdout
    count, our_bytes = len(our_text.splitlines()), len(our_text)
    their_count, their_bytes = text_stats(their_text)
    print(f"code: {len(code) / 1e6:.2f} MB at {base:#x}; ours wrote {count} instructions in "
          f"{our_bytes / 1e6:.1f} MB, objdump {their_count} in {their_bytes / 1e6:.1f} MB")
    results = compare([Side("ours", [*ours, "NUL", str(base)]), Side("objdump", [*OBJDUMP, str(code_file)])],
                      runs, ours="ours",
                      notes=["Both sides write one text line per instruction; objdump spells some operands "
                             "longer (size words, symbolic forms), hence its larger output."])
    for name, samples in results.items():
        wall = statistics.median(s.wall for s in samples)
        cpu = statistics.median(s.cpu for s in samples)
        print(f"{name}: {count / wall / 1e6:.2f} M instructions/s by wall, {count / max(cpu, 1e-9) / 1e6:.2f} M by CPU "
              f"(median runs)")
    code_file.unlink()


if __name__ == "__main__":
    main()
