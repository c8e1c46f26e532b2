"""Reports filed on the three tracker fakes by a Windows program, checked from the fakes' side:

  check_trackers.py TRACKER_PROBE

For each case the fake is put in a scenario (tracker_fakes.py), the probe files one report and
exits with the tracker's result, and the requests the fake recorded are checked field by field:
what a new bug and an update post, the summary's recurrence count, the report archive as the
multipart parser reads it, and which requests must never be sent (no update of a closed bug or
of one at its recurrence limit). The probe runs under `unshare -m` with a loopback-only
resolv.conf, so that no lookup leaves the machine.
"""
import io
import logging
import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

from tracker_fakes import ASSIGNEE, CATEGORY, DESCRIPTION, EXTRA_INFO, PASSWORD, PROJECT, USER, Trackers

VERSION = "1.0.0"
EXCEPTION_CLASS, EXCEPTION_ID = "EAccessViolation", "0ABC1234"
MESSAGE = "Viola\u00e7\u00e3o de acesso no endere\u00e7o 0040A1B2"
REPRODUCE = "Open the file\r\nPress Save"
SEARCH = f"{EXCEPTION_CLASS} ({EXCEPTION_ID})"
SUMMARY = f"[v{VERSION} - 1]: {SEARCH}"
RECURRED = f"[v{VERSION} - 4]: {SEARCH}"
LONG_TEXT = f"{MESSAGE}\r\n\r\n---\r\n\r\n{REPRODUCE}"
ARCHIVE_BYTES = b"PK\x03\x04 report\r\n\x00\xff bytes" * 300
# Custom fields: one of the program's own, one replacing a field the page offers, then the four
# that the trackers read by name and never post.
FIELDS = ["CustomA=one", "priority=40", "FogBugzTrialID=T-77", "VD_OSType=Windows 10", "VD_OSBuild=19045",
          f"VD_ReproduceText={REPRODUCE}"]
CUSTOM = {"CustomA": "one", "priority": "40"}
SERVER_FAILED = 12029


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def form_of(record):
    names = [name for name, _ in record["form"]]
    duplicates = {name for name in names if names.count(name) > 1}
    expect(not duplicates, f"{record['page']}: fields sent twice: {sorted(duplicates)}")
    return dict(record["form"])


def expect_fields(record, wanted):
    form = form_of(record)
    for name, value in wanted.items():
        expect(form.get(name) == value, f"{record['page']}: {name} is {form.get(name)!r}, not {value!r}")
    extra = set(form) - set(wanted)
    expect(not extra, f"{record['page']}: fields not asked for: {sorted(extra)}")
    for trailing in ("FogBugzTrialID", "VD_OSType", "VD_OSBuild", "VD_ReproduceText"):
        expect(trailing not in form, f"{record['page']}: {trailing} posted")


def posts(requests, page, **args):
    return [r for r in requests if r["page"] == page and r["method"] == "POST"
            and all(dict(r["args"]).get(k) == v for k, v in args.items())]


def one_post(requests, page, **args):
    found = posts(requests, page, **args)
    expect(len(found) == 1, f"{len(found)} POST requests of {page} {args}")
    return found[0]


def expect_archive(record, field, archive):
    expect(record["content_type"] == "multipart/form-data", f"{record['page']}: {record['content_type']}")
    expect(field in record["files"], f"{record['page']}: no file {field}")
    name, data = record["files"][field]
    expect(name == archive.name and data == ARCHIVE_BYTES, f"{record['page']}: file {name!r}, {len(data)} bytes")


def expect_redirect_as_get(requests, page, target):
    """The request after a POST of page that was redirected is a GET of target without fields."""
    index = next(i for i, r in enumerate(requests) if r["page"] == page and r["method"] == "POST")
    after = requests[index + 1]
    expect(after["page"] == target and after["method"] == "GET" and not after["form"],
           f"after {page}: {after['method']} {after['page']} {after['form']}")


# --- Mantis -----------------------------------------------------------------------------------
def mantis_common(requests):
    expect_fields(one_post(requests, "login.php"),
                  {"return": "login_select_proj_page.php", "username": USER, "password": PASSWORD})
    expect_redirect_as_get(requests, "login.php", "login_select_proj_page.php")
    expect_fields(one_post(requests, "set_project.php"), {"project_id": "3"})
    search = one_post(requests, "view_all_set.php", f="3")
    expect_fields(search, {"type": "1", "page_number": "1", "view_type": "simple", "search": SEARCH})


def mantis_new(requests, archive):
    mantis_common(requests)
    report = one_post(requests, "bug_report.php")
    expect_fields(report, {
        "m_id": "0", "project_id": "3", "handler_id": "5", "category": "2", "reproducibility": "10",
        "severity": "50", "platform": "PC & laptop", "os": "Windows 10", "os_build": "19045", "build": VERSION,
        "summary": SUMMARY, "description": MESSAGE, "steps_to_reproduce": REPRODUCE, "additional_info": "",
        "view_state": "10", "report_stay": "1", "bug_report_token": "tok-r1", **CUSTOM})
    expect_archive(report, "file", archive)
    expect(not posts(requests, "bug_update.php"), "an update was sent")


def mantis_recur(requests, archive):
    mantis_common(requests)
    expect(not posts(requests, "bug_report.php"), "a new bug was filed")
    expect_fields(one_post(requests, "bug_update.php"), {
        "summary": RECURRED, "bug_id": "42", "update_mode": "1", "category": "2", "severity": "60",
        "reproducibility": "70", "reporter_id": "2", "view_state": "10", "handler_id": "5", "resolution": "10",
        "description": DESCRIPTION, "additional_information": EXTRA_INFO, "bugnote_text": "", "build": VERSION,
        "bug_update_token": "tok-u1", **CUSTOM})
    expect_redirect_as_get(requests, "bug_update.php", "view.php")


def mantis_untouched(requests, archive):
    mantis_common(requests)
    expect(not posts(requests, "bug_update.php") and not posts(requests, "bug_report.php"), "the bug was changed")


# --- Bugzilla ---------------------------------------------------------------------------------
def bugzilla_common(requests):
    expect_fields(one_post(requests, "enter_bug.cgi"),
                  {"project": PROJECT, "Bugzilla_login": USER, "Bugzilla_password": PASSWORD})
    search = next(r for r in requests if r["page"] == "buglist.cgi")
    expect(dict(search["args"]) == {"query_format": "specific", "order": "relevance desc", "bug_status": "__all__",
                                    "product": PROJECT, "content": SEARCH}, f"buglist.cgi: {search['args']}")


def bugzilla_new(requests, archive):
    bugzilla_common(requests)
    expect_fields(one_post(requests, "post_bug.cgi"), {
        "product": PROJECT, "version": VERSION, "component": "Core", "rep_platform": "PC", "op_sys": "Windows",
        "bug_severity": "critical", "target_milestone": "---", "bug_status": "NEW", "assigned_to": ASSIGNEE,
        "qa_contact": "", "cc": "team@example.test", "estimated_time": "0.0", "deadline": "",
        "bug_file_loc": "http://", "short_desc": SUMMARY, "comment": LONG_TEXT, "keywords": "", "dependson": "",
        "blocked": "", "form_name": "enter_bug", **CUSTOM})
    attachment = one_post(requests, "attachment.cgi")
    expect_fields(attachment, {
        "bugid": "100", "action": "insert", "description": "FILE", "contenttypemethod": "list",
        "contenttypeselection": "application/octet-stream", "contenttypeentry": "", "flag_type-1": "X",
        "flag_type-2": "X", "flag_type-3": "X", "flag_type-4": "X", "comment": ""})
    expect_archive(attachment, "data", archive)


def bugzilla_recur(requests, archive):
    bugzilla_common(requests)
    expect(not posts(requests, "post_bug.cgi"), "a new bug was filed")
    expect_fields(one_post(requests, "process_bug.cgi"), {
        "short_desc": RECURRED, "delta_ts": "2026-12-01 10:00:00", "longdesclength": "2", "id": "42", "alias": "",
        "bug_file_loc": "http://", "product": PROJECT, "component": "UI", "rep_platform": "PC", "op_sys": "Windows",
        "version": VERSION, "bug_severity": "critical", "target_milestone": "---", "newcc": "",
        "cc": "team@example.test", "qa_contact": "", "status_whiteboard": "seen \u201ctwice\u201d",
        "keywords": "crash", "flag_type-6": "X", "requestee_type-6": "", "dependson": "", "blocked": "",
        "comment": EXTRA_INFO, "knob": "none", "resolution": "FIXED", "dup_id": "", "assigned_to": "ana@example.test",
        "form_name": "process_bug", **CUSTOM})


def bugzilla_untouched(requests, archive):
    bugzilla_common(requests)
    expect(not posts(requests, "process_bug.cgi") and not posts(requests, "post_bug.cgi"), "the bug was changed")


# --- FogBugz ----------------------------------------------------------------------------------
FOGBUGZ_FORM = {
    "dtTimeStamp": "12/1/2026 10:00:00 AM", "ixBugEventLatest": "7", "ixPersonLastOwner": "1",
    "ixDiscussTopic": "0", "ixScreenshot": "0", "ixCategory": "1", "ixFixFor": "3", "sDueDate": "",
    "sDueTime": "", "hrsCurrEstNew": "", "hrsElapsedNew": "0", "omitAtt": "", "fIEFileBrowse": "0",
    "sVersion": VERSION, "sComputer": "", "dblTimeStamp": "46000.5"}


def fogbugz_common(requests):
    logon = requests[0]
    expect(logon["method"] == "POST" and logon["page"] == "default.asp", f"first: {logon['method']} {logon['page']}")
    expect_fields(logon, {"pre": "preLogon", "sPerson": USER, "sPassword": PASSWORD, "fRememberPassword": "0",
                          "ID": "T-77"})
    # The logon answers with a Refresh page, followed as a GET.
    expect(dict(requests[1]["args"]) == {"pg": "pgMain"} and requests[1]["method"] == "GET",
           f"after the logon: {requests[1]['method']} {requests[1]['args']}")
    search = next(r for r in requests if dict(r["args"]).get("pre") == "preSearch")
    expect(dict(search["args"]) == {"pre": "preSearch", "pg": "pgList", "pgBack": "pgSearch", "search": "1",
                                    "bAlsoSearchClosedBugs": "ON", "searchFor": SEARCH}, f"search: {search['args']}")


def fogbugz_new(requests, archive):
    fogbugz_common(requests)
    submit = one_post(requests, "default.asp", pre="preSubmitBug", sActionToken="AbC9xYz")
    expect_fields(submit, {
        **FOGBUGZ_FORM, "command": "new", "ixBug": "0", "sOriginalTitle": "", "sTitle": SUMMARY, "sEvent": LONG_TEXT,
        "ixProject": "2", "ixArea": "21", "ixPersonAssignedTo": "5", "ixPriority": "1", "nFileCount": "1", **CUSTOM})
    expect_archive(submit, "File1", archive)


def fogbugz_recur(requests, archive):
    fogbugz_common(requests)
    submit = one_post(requests, "default.asp", pre="preSubmitBug", sActionToken="AbC9xYz")
    title = f"[v{VERSION} - 3]: {SEARCH}"
    expect_fields(submit, {
        **FOGBUGZ_FORM, "command": "edit", "ixBug": "42", "sOriginalTitle": title, "sTitle": RECURRED,
        "sEvent": DESCRIPTION, "ixProject": "1", "ixArea": "10", "ixPersonAssignedTo": "1", "ixPriority": "3",
        "idSubscriptionState": "1",
        "nFileCount": "0", **CUSTOM})


def fogbugz_untouched(requests, archive):
    fogbugz_common(requests)
    expect(not posts(requests, "default.asp", pre="preSubmitBug"), "the bug was changed")


def nothing_more(requests, archive):
    pass


CHECKS = {
    "mantis": (mantis_new, mantis_recur, mantis_untouched),
    "bugzilla": (bugzilla_new, bugzilla_recur, bugzilla_untouched),
    "fogbugz": (fogbugz_new, fogbugz_recur, fogbugz_untouched),
}

# Dialogue steps each case must show (0-1 connecting, 2 login, 3 project, 4 search, 5 modify,
# 8-9 disconnecting); the sending steps 6 and 7 come from the requests themselves.
STEPS_NEW = {"mantis": [0, 1, 2, 3, 4, 8, 9], "bugzilla": [0, 1, 2, 4, 3, 8, 9], "fogbugz": [0, 1, 2, 4, 3, 8, 9]}
STEPS_UPDATE = {"mantis": [0, 1, 2, 3, 4, 5, 8, 9], "bugzilla": [0, 1, 2, 4, 5, 8, 9], "fogbugz": [0, 1, 2, 4, 5, 8, 9]}


def cases():
    """(tracker, scenario, expected result, check, dialogue steps or None)"""
    for tracker, (new, recur, untouched) in CHECKS.items():
        yield tracker, "new", 0, new, STEPS_NEW[tracker]
        yield tracker, "recur", 0, recur, STEPS_UPDATE[tracker]
        yield tracker, "limit", 0, untouched, STEPS_UPDATE[tracker]
        yield tracker, "closed", 1, untouched, STEPS_UPDATE[tracker]
        yield tracker, "bad_login", 3, nothing_more, [0, 1, 2, 8, 9]
        yield tracker, "bad_search", 5, nothing_more, None
        # The new-bug form refused: a project the tracker does not know, except on the one whose
        # project is chosen on that form.
        yield tracker, "bad_project", 6 if tracker == "fogbugz" else 4, nothing_more, None
        yield tracker, "bad_insert", 6, nothing_more, None
        yield tracker, "bad_modify", 7, nothing_more, None


# --- Whole deliveries ------------------------------------------------------------------------
TEXTS = {
    144: "The message was sent successfully.",
    145: "Sorry, sending the message didn't work.",
    146: "These BUG is just closed.\\r\\nContact the program support to obtain an update.",
    148: "Invalid login request.",
}


def archive_holds(data, archive):
    with zipfile.ZipFile(io.BytesIO(data)) as packed:
        expect(packed.testzip() is None, "the report archive is damaged")
        expect(packed.read(archive.name) == ARCHIVE_BYTES, f"the archive holds {packed.namelist()}")


def delivered_new_case(requests, archive):
    logon = requests[0]
    expect(dict(logon["form"]).get("ID") == "T-77", f"logon: {logon['form']}")
    submit = one_post(requests, "default.asp", pre="preSubmitBug", sActionToken="AbC9xYz")
    form = form_of(submit)
    expect(form["ixProject"] == "2" and form["ixArea"] == "21", f"project {form['ixProject']}, area {form['ixArea']}")
    expect(form["sTitle"] == f"[v{form['sVersion']} - 1]: {SEARCH}", f"title {form['sTitle']!r}")
    expect(form["sEvent"] == LONG_TEXT, f"event {form['sEvent']!r}")
    expect(form.get("CustomA") == "one" and form.get("priority") == "40", "custom fields")
    name, data = submit["files"]["File1"]
    expect(name.lower().endswith(".zip"), f"file {name}")
    archive_holds(data, archive)


def delivered_untouched(requests, archive):
    expect(not posts(requests, "bug_update.php"), "the closed bug was updated")


def delivered_nothing(requests, archive):
    expect(not posts(requests, "post_bug.cgi"), "a bug was filed")


def held_file(archive):
    """The report's file the probe holds open for writing."""
    return archive.parent / "held.log"


def delivered_naming_the_held_file(requests, archive):
    """A new bug with the archive of the readable file, its text naming the file left out."""
    submit = one_post(requests, "default.asp", pre="preSubmitBug", sActionToken="AbC9xYz")
    form = form_of(submit)
    named = f"{MESSAGE}\r\n\r\nFiles that could not be read and are not attached:\r\n{winpath(held_file(archive))}"
    expect(form["sEvent"] == f"{named}\r\n\r\n---\r\n\r\n{REPRODUCE}", f"event {form['sEvent']!r}")
    expect(form["nFileCount"] == "1", f"file count {form['nFileCount']}")
    name, data = submit["files"]["File1"]
    with zipfile.ZipFile(io.BytesIO(data)) as packed:
        expect(packed.namelist() == [archive.name], f"the archive holds {packed.namelist()}")


def nothing_asked(requests, archive):
    expect(not requests, f"the tracker was asked {[r['page'] for r in requests]}")


SEND_DIALOG, RESULT_BOX = 0x01, 0x02
NOTHING_TO_SEND = "9 Tracker: Nothing to send: no file of the report could be read."
# tracker, scenario, send switches, the report's files (the archive, a file held open for
# writing), message boxes, sent, closed-shown, warning, check of the requests
DELIVERIES = [
    ("fogbugz", "new", SEND_DIALOG | RESULT_BOX, "archive", [TEXTS[144]], "1", "0", "0 ", delivered_new_case),
    # The closed bug's box stands for the result box, with the send dialog or without it.
    ("mantis", "closed", SEND_DIALOG | RESULT_BOX, "archive", [TEXTS[146]], "1", "1", "0 ", delivered_untouched),
    ("mantis", "closed", RESULT_BOX, "archive", [TEXTS[146]], "1", "1", "0 ", delivered_untouched),
    ("mantis", "closed", SEND_DIALOG, "archive", [TEXTS[146]], "1", "1", "0 ", delivered_untouched),
    ("mantis", "closed", 0, "archive", [], "1", "0", "0 ", delivered_untouched),
    ("bugzilla", "bad_login", SEND_DIALOG | RESULT_BOX, "archive", [TEXTS[145]], "0", "0",
     f'9 {TEXTS[148]}\\r\\n\\r\\nError Code: 0\\r\\nError Message: ""', delivered_nothing),
    # A file that cannot be read stays out and the bug's text names it; with nothing of the report
    # readable the tracker is not asked at all, and the user is told that nothing went.
    ("fogbugz", "new", SEND_DIALOG | RESULT_BOX, "archive+held", [TEXTS[144]], "1", "0", "0 ",
     delivered_naming_the_held_file),
    ("fogbugz", "new", SEND_DIALOG | RESULT_BOX, "held", [TEXTS[145]], "0", "0", NOTHING_TO_SEND, nothing_asked),
]


def write_parameters(path, values):
    def escape(text):
        return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")
    lines = [f"{key}={escape(value)}" for key, value in values]
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode("cp1252"))


def run_probe(probe, work, url, tracker, archive, env_extra=None, delivery=None, files="archive"):
    parameters = work / "parameters.txt"
    values = [
        ("Tracker", tracker), ("Url", url), ("Proxy", ""), ("Version", VERSION),
        ("Attachment", winpath(archive) if "archive" in files else ""),
        *([("Unreadable", winpath(held_file(archive)))] if "held" in files else []),
        ("AssignTo", ASSIGNEE), ("Category", CATEGORY), ("Project", PROJECT), ("User", USER),
        ("Password", PASSWORD), ("ExceptionID", EXCEPTION_ID), ("ExceptionMessage", MESSAGE),
        ("ExceptionClass", EXCEPTION_CLASS), *[("Field", f) for f in FIELDS]]
    if delivery is not None:
        # The options name the project through a variable; the handler adds only the program's
        # own fields, the options hold the trial id and the steps to reproduce.
        temp = work / "temp"
        temp.mkdir(exist_ok=True)
        values = [(k, v) for k, v in values if k not in ("Project", "Field")] + [
            ("Project", "%TRACKER_PROJECT%"), ("Delivery", winpath(temp) + "\\"), ("TrialId", "T-77"),
            ("ReproduceText", REPRODUCE), ("SendSwitches", str(delivery)), *[("Field", f) for f in FIELDS[:2]]]
        env_extra = {"TRACKER_PROJECT": PROJECT, **(env_extra or {})}
    write_parameters(parameters, values)
    env = {**os.environ, "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=", "WINEDEBUG": "-all",
           **(env_extra or {})}
    result = subprocess.run(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         'mount --bind "$0" /etc/resolv.conf && exec wine "$@"', str(work / "resolv.conf"), probe,
         winpath(parameters)], capture_output=True, timeout=120, env=env)
    lines = result.stdout.decode("cp1252", "replace").splitlines()
    if delivery is not None:
        return lines, result.stderr.decode("utf-8", "replace")
    steps = [int(line.split()[1]) for line in lines if line.startswith("progress ")]
    error = next((line[len("error "):] for line in lines if line.startswith("error ")), None)
    return result.returncode, steps, error, result.stderr.decode("utf-8", "replace")


def main():
    probe = sys.argv[1]
    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    trackers = Trackers()
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        (work / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        archive = work / "BugReport_20261213.zip"
        archive.write_bytes(ARCHIVE_BYTES)

        def run_case(label, run, check):
            nonlocal failures
            try:
                check(*run())
                print("PASS", label)
            except Failure as failure:
                failures += 1
                print("FAIL", label, "-", failure)

        for tracker, scenario, wanted, check, steps in cases():
            fake = trackers.fakes[tracker]

            def run(tracker=tracker, scenario=scenario, fake=fake):
                fake.reset(scenario, SEARCH)
                return run_probe(probe, work, trackers.url(tracker), tracker, archive) + (fake.requests,)

            def verify(code, seen, error, stderr, requests, wanted=wanted, check=check, steps=steps):
                expect(code == wanted, f"result {code}, not {wanted} (error {error}) {stderr[-300:]}")
                dialogue = [s for s in seen if s not in (6, 7)]
                expect(steps is None or dialogue == steps, f"steps {dialogue}, not {steps}")
                check(requests, archive)

            run_case(f"{tracker} {scenario}", run, verify)

        # No server where the tracker should be: the login fails with WinInet's error and text.
        def refused():
            closed = trackers.url("mantis").replace(str(trackers.servers["mantis"].port), "1")
            return run_probe(probe, work, closed, "mantis", archive)

        def verify_refused(code, seen, error, stderr):
            expect(code == 3 and error.startswith(f"{SERVER_FAILED} "), f"result {code}, error {error}")
            expect("connect to the server failed" in error, f"error text {error}")

        run_case("mantis without a server", refused, verify_refused)

        # WinInet missing: no connection is made, and the reason names the library.
        def missing():
            return run_probe(probe, work, trackers.url("bugzilla"), "bugzilla", archive,
                             {"WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe,wininet="})

        def verify_missing(code, seen, error, stderr):
            expect(code == 2 and "wininet.dll" in error, f"result {code}, error {error}")
            expect(not trackers.fakes["bugzilla"].requests, "a request went out")

        trackers.fakes["bugzilla"].reset("new", SEARCH)
        run_case("bugzilla without WinInet", missing, verify_missing)

        for tracker, scenario, switches, files, boxes, sent, shown, warning, check in DELIVERIES:
            fake = trackers.fakes[tracker]

            def deliver(tracker=tracker, scenario=scenario, fake=fake, switches=switches, files=files):
                fake.reset(scenario, SEARCH)
                return run_probe(probe, work, trackers.url(tracker), tracker, archive, delivery=switches,
                                 files=files) + (fake.requests,)

            def verify_delivery(lines, stderr, requests, boxes=boxes, sent=sent, shown=shown, warning=warning,
                                check=check):
                seen = [line[4:] for line in lines if line.startswith("box ")]
                expect(seen == boxes, f"boxes {seen}, not {boxes} {stderr[-300:]}")
                expect(f"sent {sent}" in lines and f"closed-shown {shown}" in lines, f"outcome {lines[-3:]}")
                expect(f"warning {warning}" in lines, f"warning {lines[-1:]}, not {warning}")
                check(requests, archive)

            run_case(f"{tracker} {scenario} delivered, send switches {switches}, files {files}", deliver,
                     verify_delivery)
    trackers.stop()
    print(f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
