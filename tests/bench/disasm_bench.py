"""The disassembler benchmark, run by run_disasm_bench:

  disasm_bench.py BUILD_DIR [RUNS]

The code of our own program (its .text up to the linker's tables) is written to a file once.
Then each side is a whole process that disassembles all of it linearly and writes one line per
instruction to the null device: disasm_dump.exe --text under Wine (our disassembler), and
`objdump -D -b binary -m i386 -M intel` (-D: raw bytes carry no section flags, so -d would
list nothing). They run in turns (timing.py says what is counted: wall, CPU with the
wineserver's part, peak memory). Instructions per second are the instruction count over the
median run, start-up included on both sides."""
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "crashreport"))
from timing import Side, compare, winpath  # noqa: E402
from check_disasm import program_code  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    tool = build / "tests" / "crashreport" / "disasmdump" / "disasm_dump.exe"
    program = build / "bin" / "RIDARORUVIZ.EXE"
    base, code = next(program_code(str(program)))
    data = build / "bench-data"
    data.mkdir(exist_ok=True)
    code_file = data / "program.text"
    code_file.write_bytes(code)
    with tempfile.TemporaryDirectory() as folder:
        lines = pathlib.Path(folder) / "lines"
        subprocess.run(["wine", str(tool), winpath(code_file), winpath(lines), str(base)], check=True)
        count = sum(1 for _ in lines.open(encoding="latin-1"))
    print(f"code: {len(code) / 1e6:.2f} MB at {base:#x}, {count} instructions")
    results = compare([Side("ours", ["wine", str(tool), "--text", winpath(code_file), "NUL", str(base)]),
                       Side("objdump", ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel",
                                        f"--adjust-vma={base:#x}", str(code_file)])],
                      runs, ours="ours")
    for name, samples in results.items():
        wall = sorted(s.wall for s in samples)[len(samples) // 2]
        cpu = sorted(s.cpu for s in samples)[len(samples) // 2]
        print(f"{name}: {count / wall / 1e6:.2f} M instructions/s by wall, {count / max(cpu, 1e-9) / 1e6:.2f} M by CPU "
              f"(median runs)")
    code_file.unlink()


if __name__ == "__main__":
    main()
