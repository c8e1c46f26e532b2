"""The private hosts file of the end-to-end helper reaches name resolution inside Wine, and
stays private to the program it was made for."""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402


def test_names_resolve_through_the_private_hosts_file(session):
    cases = [
        # hosts given, name asked, expected exit code and output
        ({"www.quintara.test": "127.0.0.1"}, "www.quintara.test", 0, ["127.0.0.1"]),
        ({"www.quintara.test": "127.0.0.2", "www.outro.test": "127.0.0.3"}, "www.outro.test", 0, ["127.0.0.3"]),
        ({}, "www.quintara.test", 1, []),
    ]
    for row, (hosts, name, code, output) in enumerate(cases):
        assert session.run(session.bin / "driver.exe", ["resolve", name], hosts=hosts) == (code, output), f"row {row}"
    # The machine's own hosts file is untouched.
    assert "quintara.test" not in pathlib.Path("/etc/hosts").read_text()
    assert subprocess.run(["getent", "hosts", "www.quintara.test"], capture_output=True).returncode != 0


if __name__ == "__main__":
    e2e.run_tests("e2e_hosts", [test_names_resolve_through_the_private_hosts_file])
