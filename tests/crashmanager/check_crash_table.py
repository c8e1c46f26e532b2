#!/usr/bin/env python3
"""The crash table: runs the crash program under Wine once per row and holds what the recording
report side received (the handler's steps in order, kind, class, message, thread, handled flag,
display mode) and the exit code against the row. The reported address of each row is resolved
by addr2line on the same binary: function and line must be those of the row's "FAULT:" marker in
the program's source, so a wrong address can never pass."""
import os
import re
import subprocess
import sys
import tempfile
import time

program, source, bare_program = sys.argv[1], sys.argv[2], sys.argv[3]
ADDR2LINE = "i686-w64-mingw32-addr2line"
STEPS = ["BuildBugReport", "NotifyEvents", "TakeScreenshot", "ShowDialog", "WriteLog"]

with open(source, encoding="utf-8") as f:
    MARKERS = {m.group(1): n for n, line in enumerate(f, 1) for m in [re.search(r"// FAULT: (\w+)", line)] if m}


def report(cls, message, *, frame=None, function=None, main=True, handled=0, display=0, context=None, callers=(),
           groups=1, steps=STEPS):
    """callers: functions the walked stack of the faulting thread must show after the exception
    address, in this order; groups: threads whose stacks the handler walked."""
    return dict(cls=cls, message=message, frame=frame, function=function, main=main, handled=handled,
                display=display, context=context, callers=callers, groups=groups, steps=list(steps))


FROM_RUN = ("Run", "main")


AV = r"Access violation at address {address} in module 'crash_program\.exe'\. {kind} of address 00000000"
LIBRARY_AV = r"Access violation at address {{address}} in module '{}\.dll'\. Read of address 00000000"
# scenario, exit code, reports in order (each one a whole run of the handler's steps), notes, stopped
ROWS = [
    ("av_read", 1, [report("EAccessViolation", AV.replace("{kind}", "Read"), frame="av_read", context=True,
                                           callers=FROM_RUN)], []),
    ("av_write", 1, [report("EAccessViolation", AV.replace("{kind}", "Write"), frame="av_write", context=True,
                                            callers=FROM_RUN)], []),
    ("div_zero", 1, [report("EDivByZero", r"Division by zero", frame="div_zero", context=True,
                                           callers=FROM_RUN)], []),
    ("throw_exception", 1, [report("ECrashTest", r"own exception", frame="throw_exception", callers=FROM_RUN)], []),
    ("throw_runtime", 1,
     [report("std::runtime_error", r"standard exception", frame="throw_runtime", callers=FROM_RUN)], []),
    # Caught by a window procedure's boundary and handed to the application: the program goes on.
    ("click_handler", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["survived", "stopped"]),
    # The dialog runs an event routine of the program on the raising thread, which fails: that
    # failure comes while the report is in progress and goes to the program's own handling.
    ("event_routine_fails", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["own handling: click handler", "survived", "stopped"]),
    # An event routine run on the raising thread shows an exception itself: the program's own
    # display shows it, no report. The thread that closes the message box is walked too.
    ("show_exception_in_routine", 0,
     [report("ECrashTest", r"click handler", frame="click_handler", display=1, groups=2)],
     ["message box: shown by the program", "survived", "stopped"]),
    # A dialog kind the options should not hold is shown as the default kind, once.
    ("dialog_kind_unknown", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["dialog type 2", "survived", "stopped"]),
    # With handled exceptions reported, a catch that hands the exception to the application's
    # handling has it reported there, as not handled, and not again when the catch ends.
    ("click_handler_handled_on", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["survived", "stopped"]),
    # A filter asks for the end of the program: no dialog, the program ends after the log.
    ("filter_terminate", 1,
     [report("ECrashTest", r"click handler", frame="click_handler", display=1,
             steps=["BuildBugReport", "NotifyEvents", "TakeScreenshot", "WriteLog"])], []),
    # A filter leaves the exception to the program's own handling: no report at all.
    ("filter_own_handling", 0, [], ["survived", "stopped"]),
    # With delivery configured the dialog asks: the report is sent only when the user chose so.
    ("send_chosen", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1,
                               steps=STEPS + ["Send"])], ["survived", "stopped"]),
    ("send_declined", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["survived", "stopped"]),
    # Caught only by the thread procedure's boundary: reported at the raise, its frames live. The
    # main thread's stack is a report's only when the main thread failed.
    ("thread_throw", 0, [report("ECrashTest", r"thread exception", frame="thread_throw", main=False,
                                   callers=("ThreadProc",), groups=1)],
     ["survived", "stopped"]),
    # The dialog runs an event routine on the raising thread that throws and catches an exception
    # of its own: the thread's boundary still takes the answer of the report made at the raise.
    ("thread_throw_caught_meanwhile", 0, [report("ECrashTest", r"thread exception", frame="thread_throw", main=False,
                                                 callers=("ThreadProc",), groups=1)],
     ["survived", "stopped"]),
    # A thread of the C run-time faulting in our code: converted, uncaught, the thread ends.
    ("runtime_thread", 0, [report("EAccessViolation", AV.replace("{kind}", "Read"), frame="av_read", main=False,
                                  callers=("RuntimeThread",), groups=1)],
     ["survived", "stopped"]),
    # Beside the failing main thread, an idle thread of the run-time's thread class and one started
    # plainly: the call-stack switches choose whose stacks are walked (THREAD_KINDS).
    ("thread_kinds_all", 0, [report("ECrashTest", r"click handler", frame="click_handler", display=1, groups=3)],
     ["survived", "stopped"]),
    ("thread_kinds_library", 0,
     [report("ECrashTest", r"click handler", frame="click_handler", display=1, groups=2)], ["survived", "stopped"]),
    ("thread_kinds_system", 0,
     [report("ECrashTest", r"click handler", frame="click_handler", display=1, groups=2)], ["survived", "stopped"]),
    # A fault inside a system library is not converted: it reaches the unhandled-exception filter.
    ("av_system_library", 1,
     [report("EAccessViolation", r"Access violation at address {address} in module 'msvcrt\.dll'\. Read of address "
             r"00000000", context=True)], []),
    # Reported by the thread kept for it, since the faulting thread has no stack left. The
    # recursion leaves one return address again and again: with the program's names known, the
    # repeats show once.
    ("stack_overflow", 1,
     [report("EStackOverflow", r"Stack overflow", function="Recurse", context=True, callers=("Recurse",))],
     []),
    ("abort", 3, [report("EExternalException", r"Abnormal program termination")], []),
    ("handled_on", 0,
     [report("ECrashTest", r"own exception", frame="throw_exception", handled=1),
      report("EAccessViolation", AV.replace("{kind}", "Read"), frame="av_read", handled=1)],
     ["own exception", "caught access violation", "stopped"]),
    ("handled_off", 0, [], ["own exception", "caught access violation", "stopped"]),
    # A handler of a message another thread sent catches its own exception, which is reported with
    # the turn free: the sender gets the handler's own answer, once the catch has run. The sender,
    # still waiting in its send, is walked too.
    ("sent_message_caught", 0,
     [report("ECrashTest", r"caught in a sent message", frame="sent_message_caught", handled=1, groups=2)],
     ["sender got 7", "stopped"]),
    # Threads busy in the loader, window creation and the heap while a fault is handled.
    ("busy_threads", 0,
     [report("EAccessViolation", AV.replace("{kind}", "Read"), frame="av_read", handled=1, groups=4)],
     ["all threads went on", "stopped"]),
    # The handler's own step faults: the handler ends that exception, nothing hangs.
    ("second_fault", 1, [report("ECrashTest", r"own exception", frame="throw_exception")], []),
    ("raise_on_handler", 1, [report("ECrashTest", r"own exception", frame="throw_exception")], ["nested=false"]),
    # A main thread that stops answering is reported once per hang, from where it sleeps, as if it
    # had raised; one that answers, or that has no window, or waits for a report's dialog, is not.
    ("freeze", 0, [report("EFrozenApplication", r"The application seems to be frozen\.", display=1, context=True,
                          callers=("HangInSleep", "RunFreeze"))] * 2,
     ["main thread runs during the report", "first hang over", "answered", "main thread runs during the report",
      "stopped"]),
    ("freeze_answers", 0, [], ["answered", "stopped"]),
    ("freeze_no_window", 0, [], ["watching", "stopped watching", "watching again", "stopped"]),
    ("freeze_in_dialog", 0, [report("EAccessViolation", AV.replace("{kind}", "Read"), frame="av_read", handled=1)],
     ["caught access violation", "stopped"]),
    # Once stopped, the facility sees nothing: the run-time's own terminate ends the program.
    ("startup_shutdown", 3, [], ["caught while running", "stopped"]),
    # Started twice, only the second stop ends it.
    ("startup_nested", 3, [report("ECrashTest", r"click handler", frame="click_handler", display=1)],
     ["survived", "stopped"]),
    # A fault in a library that carries options of its own (its block appended to its file) is
    # handled with those; options that ask for the main module's, or a library without a block,
    # give the program's.
    ("library_options", 1, [report("EAccessViolation", LIBRARY_AV.format("crash_optlib"))],
     ["dialog type 1", "options of crash_optlib.dll", "log crash_optlib.elf"]),
    ("library_main_options", 1, [report("EAccessViolation", LIBRARY_AV.format("crash_optlib_main"))],
     ["dialog type 2", "options of crash_program.exe", "log crash_program.elf"]),
    ("library_without_data", 1, [report("EAccessViolation", LIBRARY_AV.format("crash_optlib_bare"))],
     ["dialog type 2", "options of crash_program.exe", "log crash_program.elf"]),
    # Built with the facility's data, the program runs the facility: its imports are hooked and
    # its own options are there to ask for.
    ("facility_data", 0, [], ["CreateThread hooked", "options of the module", "caught own exception", "stopped"]),
]

# The threads noted by a thread_kinds row ("library thread=ID", "system thread=ID") whose stacks
# follow the failing thread's.
THREAD_KINDS = {"thread_kinds_all": ("library", "system"), "thread_kinds_library": ("library",),
                "thread_kinds_system": ("system",)}


def resolve(address):
    out = subprocess.run([ADDR2LINE, "-f", "-C", "-e", program, address], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    function, place = out[0], out[1]
    line = place.rsplit(":", 1)[1].split()[0]
    return function, os.path.basename(place.rsplit(":", 1)[0]), int(line) if line.isdigit() else 0


def debugger(arguments, commands=None):
    """What Wine's debugger prints, or as much as it printed within a minute."""
    try:
        return subprocess.run(["winedbg", *arguments], input=commands, capture_output=True, text=True,
                              encoding="latin-1", timeout=60).stdout
    except subprocess.TimeoutExpired as stopped:
        out = stopped.stdout or ""
        return out.decode("latin-1") if isinstance(out, bytes) else out


def backtraces(binary):
    """The call stacks of the running program's threads, as Wine's debugger gives them, the
    program's own frames placed by addr2line. The program is found by its name: the table runs
    one at a time."""
    name = os.path.basename(binary).lower()
    threads, process = {}, None
    for line in debugger(["--command", "info thread"]).splitlines()[1:]:
        if match := re.match(r"([0-9a-f]{8}) (\S+)", line):
            process = match.group(1) if match.group(2).lower() == name else None
            if process:
                threads[process] = []
        elif process and (match := re.match(r"\s+([0-9a-f]{8})", line)):
            threads[process].append(match.group(1))
    commands = "".join(f"attach 0x{pid}\n" + "".join(f"bt 0x{tid}\n" for tid in tids) + "detach\n"
                       for pid, tids in threads.items())
    text = debugger([], commands + "quit\n").replace("Wine-dbg>", "")
    module = os.path.splitext(name)[0]

    def placed(match):
        function, place = (subprocess.run([ADDR2LINE, "-f", "-C", "-e", binary, match.group(1)], capture_output=True,
                                          text=True).stdout.splitlines() + ["?", "?"])[:2]
        return f"{match.group(0)} {function} {os.path.basename(place)}"
    return re.sub(r"(0x[0-9a-f]{8}) in " + re.escape(module) + r" \(\+0x[0-9a-f]+\)", placed, text)


def run(scenario, binary=program, restarts=False):
    """restarts: the program may start itself again, which notes "restarted" in the same records:
    that is waited for, and for a while longer, so that a second start would be seen too."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "records.txt")
        process = subprocess.Popen(["wine", binary, scenario, "Z:" + path], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            returncode = process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            returncode = "hung"
            print(f"{scenario}: hung; where its threads wait:\n{backtraces(binary)}")
            process.kill()
            process.wait()
        deadline = time.monotonic() + (20 if restarts else 0)
        while True:
            with open(path, encoding="cp1252") as f:
                lines = f.read().splitlines()
            if "note=restarted" in lines or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        if restarts:
            time.sleep(3)
            with open(path, encoding="cp1252") as f:
                lines = f.read().splitlines()
    steps = [dict(field.split("=", 1) for field in line.split("\t")) for line in lines if line.startswith("step=")]
    stacks = [dict(field.split("=", 1) for field in line.split("\t")) for line in lines if line.startswith("stack=")]
    notes = [line[5:] for line in lines if line.startswith("note=")]
    return returncode, steps, notes, stacks


def check_row(scenario, code, reports, notes, failures):
    def fail(text):
        failures.append(f"{scenario}: {text}")

    exit_code, steps, got_notes, stacks = run(scenario)
    if exit_code != code:
        fail(f"exit code {exit_code}, expected {code}")
    wanted_notes = [n for n in notes]
    if [n for n in got_notes if n in wanted_notes or n.startswith("nested")] != wanted_notes:
        fail(f"notes {got_notes}, expected {wanted_notes}")
    if scenario == "second_fault":
        # The fault inside the report side's first step ends that exception's handling there.
        expected_steps = ["BuildBugReport"]
    else:
        expected_steps = [step for r in reports for step in r["steps"]]
    if [s["step"] for s in steps] != expected_steps:
        fail(f"steps {[s['step'] for s in steps]}, expected {expected_steps}")
        return
    threads = set()
    at = 0
    for index, expected in enumerate(reports):
        group = steps[at:at + len(expected["steps"])] if scenario != "second_fault" else steps
        at += len(expected["steps"])
        first = group[0]
        # Every step of one exception sees the same exception.
        for step in group[1:]:
            for key in ("class", "message", "address", "thread", "handled", "id"):
                if step[key] != first[key]:
                    fail(f"{step['step']} {key} {step[key]!r} differs from {first[key]!r}")
        if first["class"] != expected["cls"]:
            fail(f"class {first['class']!r}, expected {expected['cls']!r}")
        pattern = expected["message"].replace("{address}", first["address"])
        if not re.fullmatch(pattern, first["message"]):
            fail(f"message {first['message']!r} does not match {pattern!r}")
        if first["kind"] != "0":
            fail(f"kind {first['kind']}")
        if first["main"] != ("1" if expected["main"] else "0"):
            fail(f"main thread flag {first['main']}")
        if int(first["handled"]) != expected["handled"]:
            fail(f"handled {first['handled']}")
        if int(first["display"]) != expected["display"]:
            fail(f"display mode {first['display']}")
        if first["stack"] != "1":
            fail("no stack pointer handed over")
        if expected["context"] is not None and first["context"] != ("1" if expected["context"] else "0"):
            fail(f"context present {first['context']}")
        if not re.fullmatch(r"[0-9A-F]{4}", first["id"]):
            fail(f"exception id {first['id']!r}")
        threads.add(first["thread"])
        if expected["frame"]:
            function, file, line = resolve(first["address"])
            if file != os.path.basename(source) or line != MARKERS[expected["frame"]]:
                fail(f"address {first['address']} is {function} at {file}:{line}, expected line "
                     f"{MARKERS[expected['frame']]} of {os.path.basename(source)}")
        stack = stacks[index]
        frames = stack["stack"].split(",") if stack["stack"] else []
        if not frames or frames[0] != first["address"]:
            fail(f"call stack {frames[:3]} does not start at the exception address {first['address']}")
        functions = [resolve(a)[0] for a in frames[1:]]
        position = 0
        for caller in expected["callers"]:
            while position < len(functions) and caller not in functions[position]:
                position += 1
            if position == len(functions):
                fail(f"call stack {functions[:12]} lacks {caller} (callers {expected['callers']})")
                break
            position += 1
        walked = stack["groups"].split(",") if stack["groups"] else []
        if len(walked) != expected["groups"] or walked[0] != first["thread"]:
            fail(f"stacks of threads {walked}, expected {expected['groups']} starting with {first['thread']}")
        if scenario in THREAD_KINDS:
            noted = dict(n.split(" thread=", 1) for n in got_notes if " thread=" in n)
            shown = sorted(noted[kind] for kind in THREAD_KINDS[scenario])
            if sorted(walked[1:]) != shown:
                fail(f"stacks of threads {walked[1:]} besides the failing one, expected {shown} of {noted}")
        if expected["function"]:
            function, _, _ = resolve(first["address"])
            if expected["function"] not in function:
                fail(f"address {first['address']} is in {function}, expected {expected['function']}")


# Threads failing within a millisecond of each other (threads started at an unmapped address),
# with the main thread's own failure queued behind the first report or not, with threads busy in
# the loader, window-creation and heap locks or not. Each report's dialog is read for 1.5 s.
# scenario, failing threads, the main thread among them, busy threads
SIMULTANEOUS = [
    ("simultaneous_2", 2, False, False),
    ("simultaneous_6", 6, False, False),
    ("simultaneous_2_busy", 2, False, True),
    ("simultaneous_6_busy", 6, False, True),
    ("simultaneous_2_main", 2, True, False),
    ("simultaneous_6_main_busy", 6, True, True),
]
NOWHERE_AV = r"Access violation at address 00000010 in module ''\. Read of address 00000010"


def check_simultaneous(scenario, count, main_fails, busy, failures):
    """Every failure is reported exactly once, each report's steps in one piece, the raising
    thread waiting for it; the main window answered within a second throughout, and no thread was
    left suspended."""
    def fail(text):
        failures.append(f"{scenario}: {text}")

    exit_code, steps, notes, _ = run(scenario)
    if exit_code != 0:
        fail(f"exit code {exit_code}")
    faulted = [n.split("=", 1)[1] for n in notes if n.startswith("fault thread=")]
    expected_notes = (["all threads went on"] if busy else []) + ["window answered within a second", "stopped"]
    if [n for n in notes if not n.startswith(("fault thread=", "dialog type"))] != expected_notes:
        fail(f"notes {notes}, expected {expected_notes}")
    if len(set(faulted)) != count:
        fail(f"failing threads {faulted}, expected {count}")
    if [s["step"] for s in steps] != STEPS * count:
        fail(f"steps {[s['step'] for s in steps]}, expected {count} times {STEPS}")
        return
    reported = []
    for at in range(0, len(steps), len(STEPS)):
        group = steps[at:at + len(STEPS)]
        first = group[0]
        for step in group[1:]:
            if any(step[key] != first[key] for key in ("class", "message", "address", "thread", "id")):
                fail(f"report {at // len(STEPS)} mixes two failures: {first} and {step}")
        if group[-1]["runs"] != "1":
            fail(f"thread {first['thread']} ended before its report was done")
        main = main_fails and first["thread"] == faulted[-1]
        cls, message, display = ("ECrashTest", "click handler", "1") if main else ("EAccessViolation", NOWHERE_AV, "0")
        if first["class"] != cls or not re.fullmatch(message, first["message"]) or first["display"] != display or \
                first["main"] != ("1" if main else "0"):
            fail(f"report of thread {first['thread']}: {first}")
        reported.append(first["thread"])
    if sorted(reported) != sorted(faulted):
        fail(f"reported threads {reported}, failing threads {faulted}")
    # The main thread failed once the first report's dialog was up.
    if main_fails and reported and reported[0] == faulted[-1]:
        fail("the main thread's failure was reported before the one whose dialog it came after")


# Failures that wait for their turn behind a report that is up. A worker's report: a thread started
# at an unmapped address; the main thread's: its window procedure's failure.
WORKER = ("EAccessViolation", NOWHERE_AV, "0", "0")
# A worker's report made once the user chose to end the program: to the log, no dialog asks again.
WORKER_UNASKED = WORKER + ([step for step in STEPS if step != "ShowDialog"],)
MAIN = ("ECrashTest", r"click handler", "1", "1")
# The main thread's fault in a system library.
MAIN_SYSTEM = ("EAccessViolation",
               r"Access violation at address [0-9A-F]{8} in module 'msvcrt\.dll'\. Read of address 00000000", "0", "1")
# The main thread's stack overflow, reported by the thread kept for it.
MAIN_OVERFLOW = ("EStackOverflow", r"Stack overflow", "0", "1")
# scenario, exit code, reports in order (class, message, display mode, main thread), notes
TURNS = [
    # The main thread fails while a worker's report is up, and fails again in a message it answers
    # while it waits for its turn: that failure is not nested in a dispatch yet, so it is reported
    # (ahead of the one that waits, whose turn it takes) and the program goes on.
    ("main_fails_waiting", 0, [WORKER, MAIN, MAIN], ["survived", "stopped"]),
    # The same with the second failure in a message the worker's report sends from an event routine
    # on the worker: the sender is answered first, so neither waits for the other.
    ("sent_message_fails_waiting", 0, [WORKER, MAIN, MAIN], ["survived", "stopped"]),
    # The second failure is a fault in a system library, which ends the process: the failure that
    # waited is reported before the end.
    ("system_fault_waiting", 1, [WORKER, MAIN_SYSTEM, MAIN], []),
    # The second failure is a stack overflow: the thread that reports it takes the main thread's
    # place in the queue, so the overflow and then the failure that waited are reported before the
    # end.
    ("overflow_waiting", 1, [WORKER, MAIN_OVERFLOW, MAIN], []),
    # The facility stops while one worker's report is up and another's waits: the stop makes the
    # waiting one too, and both threads end as failed threads do.
    ("shutdown_queued", 0, [WORKER, WORKER], ["stopped", "failing threads ended"]),
    # The same as the user closes the main window while the first report is up and answers it after:
    # the program's layers go in its own order, and the waiting report is still made and logged.
    ("shutdown_window_closed", 0, [WORKER, WORKER], ["stopped", "failing threads ended"]),
    # The user chooses in the first report's dialog to end the program while a second failure waits
    # for its turn: that one is logged, without a dialog, and then the program ends as chosen, once.
    ("terminate_queued", 1, [WORKER, WORKER_UNASKED], []),
    ("restart_queued", 1, [WORKER, WORKER_UNASKED], ["restarted"]),
]


def check_turns(scenario, code, reports, notes, failures):
    """Each report: class, message, display mode, main thread, and the handler's steps (all of them
    unless given)."""
    def fail(text):
        failures.append(f"{scenario}: {text}")

    exit_code, steps, got_notes, _ = run(scenario, restarts="restarted" in notes)
    if exit_code != code:
        fail(f"exit code {exit_code}, expected {code}")
    got_notes = [n for n in got_notes if not n.startswith(("fault thread=", "dialog type"))]
    if got_notes != notes:
        fail(f"notes {got_notes}, expected {notes}")
    reports = [r if len(r) > 4 else r + (STEPS,) for r in reports]
    expected_steps = [step for r in reports for step in r[4]]
    if [s["step"] for s in steps] != expected_steps:
        fail(f"steps {[s['step'] for s in steps]}, expected {expected_steps}")
        return
    at = 0
    for index, (cls, message, display, main, report_steps) in enumerate(reports):
        group = steps[at:at + len(report_steps)]
        at += len(report_steps)
        first = group[0]
        if any(step[key] != first[key] for step in group[1:] for key in ("class", "message", "thread", "id")):
            fail(f"report {index} mixes two failures: {group}")
        if first["class"] != cls or not re.fullmatch(message, first["message"]) or first["display"] != display or \
                first["main"] != main:
            fail(f"report {index}: {first}, expected {cls} {message} display {display} main {main}")


def check_facility_off(failures):
    """The program built without the facility's data runs as a program without the facility: its
    imports stay the system's, nothing reaches the report side, and asking for its options fails
    with the assertion that says why."""
    exit_code, steps, notes, _ = run("facility_data", bare_program)
    module = subprocess.run(["winepath", "-w", bare_program], capture_output=True, text=True,
                            check=True).stdout.strip()
    assertion = (f"assertion |Cannot use 'CurrentDazideRudOptions' function in module \"{module}\" without activate "
                 f"DazideRud.|To activate DazideRud use the new IDE \"Project/DazideRud Options...\" menu. "
                 f"(ExceptionLog, line 16050)")
    expected = ["CreateThread not hooked", assertion, "caught own exception", "stopped"]
    if exit_code != 0:
        failures.append(f"facility off: exit code {exit_code}")
    if [n.lower() for n in notes] != [n.lower() for n in expected]:
        failures.append(f"facility off: notes {notes}, expected {expected}")
    if steps:
        failures.append(f"facility off: the report side received {[s['step'] for s in steps]}")


failures = []
check_facility_off(failures)
for row in ROWS:
    check_row(*row, failures)
for row in SIMULTANEOUS:
    check_simultaneous(*row, failures)
for row in TURNS:
    check_turns(*row, failures)
for failure in failures:
    print(failure)
print(f"{len(ROWS) + len(SIMULTANEOUS) + len(TURNS) + 1} rows, {len(failures)} failures")
sys.exit(1 if failures else 0)
