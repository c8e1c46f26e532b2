"""Three web bug trackers as small WSGI applications, built from the pages a reporting client walks
through: log in, pick a project, search, then file a new bug or update the one found.

Each fake keeps its bugs and sessions in memory and records every request it is sent (page,
method, query, form fields and files as werkzeug's parsers read them, cookies), so that a test
can check what arrived field by field. A session is a cookie set with "Path=/"; a request
without it gets the login page. `scenario` names the state a test wants: "new" (no bug of the
exception), "recur" (an open bug whose summary counts 3 recurrences), "limit" (its count is
9999), "closed" (the bug is resolved), or a failing step: "bad_login", "bad_project",
"bad_search", "bad_insert", "bad_modify".

The pages hold what real trackers' pages hold and a careless reader trips on: ">" inside quoted
attribute values, entities (numeric ones above 255 included), text areas over several lines,
selected options, elements in upper case. Form values arrive in code page 1252, the client's.
"""
import html
import secrets
import threading

from werkzeug.serving import make_server
from werkzeug.wrappers import Request, Response

USER, PASSWORD = "reporter", "s3cret"
PROJECT, CATEGORY, ASSIGNEE = "Quintara", "Crashes", "ana"
EXISTING_ID = "42"
# Written to the page as entities: a line with markup, and the euro sign (a code above 255).
DESCRIPTION = "First line of the bug\r\n  <b>indented</b> & \"quoted\"\r\n\r\nCosts 5 \u20ac"
EXTRA_INFO = "Seen on two machines.\r\nBoth run the installer."


class PageRequest(Request):
    charset = "cp1252"


def option_list(options, selected):
    mark = ' selected="selected"'
    return "".join(f'<option value="{value}"{mark if value == selected else ""}>{html.escape(text)}</option>'
                   for value, text in options)


def entities(text):
    """Text as a page writes it: markup escaped, everything outside ASCII as a numeric entity."""
    return "".join(c if ord(c) < 128 else f"&#{ord(c)};" for c in html.escape(text))


def page(title, body):
    return f"<html><head><title>{title}</title></head><body>\r\n{body}\r\n</body></html>"


class Fake:
    def __init__(self, root):
        self.root = root
        self.requests = []
        self.lock = threading.Lock()
        self.reset("new", "")

    def reset(self, scenario, search_text):
        """A new state: the scenario's bugs and no session."""
        with self.lock:
            self.scenario = scenario
            self.requests = []
            self.sessions = set()
            self.bugs = {}
            if scenario in ("recur", "limit", "closed", "bad_modify"):
                count = "9999" if scenario == "limit" else "3"
                self.bugs[EXISTING_ID] = {"summary": f"[v1.0.0 - {count}]: {search_text}",
                                          "closed": scenario == "closed"}

    def __call__(self, environ, start_response):
        request = PageRequest(environ)
        name = request.path.rsplit("/", 1)[-1]
        record = {
            "page": name,
            "method": request.method,
            "args": list(request.args.items(multi=True)),
            "form": list(request.form.items(multi=True)),
            "files": {key: (f.filename, f.read()) for key, f in request.files.items(multi=True)},
            "cookies": dict(request.cookies),
            "content_type": request.mimetype,
        }
        with self.lock:
            self.requests.append(record)
        if not request.path.startswith(self.root):
            return Response("not found", 404)(environ, start_response)
        response = self.answer(request, name)
        return response(environ, start_response)

    def logged_in(self, request):
        return request.cookies.get("session") in self.sessions

    def new_session(self, response):
        token = secrets.token_hex(8)
        self.sessions.add(token)
        response.set_cookie("session", token, path="/")

    def redirect(self, target):
        return Response("", 302, {"Location": self.root + target})

    def html(self, title, body):
        return Response(page(title, body), content_type="text/html; charset=windows-1252")

    def matching_bug(self, search):
        for bug_id, bug in self.bugs.items():
            if search and search.lower() in bug["summary"].lower():
                return bug_id
        return None


class Mantis(Fake):
    PROJECTS = [("0", "All Projects"), ("3", PROJECT), ("4", "Other")]

    def answer(self, request, name):
        if name == "login.php":
            good = (request.form.get("username"), request.form.get("password")) == (USER, PASSWORD)
            if not good or self.scenario == "bad_login":
                return self.redirect("login_page.php?error=1")
            response = self.redirect(request.form.get("return", "my_view_page.php"))
            self.new_session(response)
            return response
        if not self.logged_in(request):
            return self.html("Login", '<form action="login.php"><input name="username"></form>')
        if name == "login_select_proj_page.php":
            return self.html("Select project", '<form method="post" action="set_project.php">'
                             f'<select name="project_id">{option_list(self.PROJECTS, "4")}</select></form>')
        if name == "set_project.php":
            chosen = request.form.get("project_id")
            if self.scenario == "bad_project" or chosen not in dict(self.PROJECTS):
                chosen = "0"
            return self.redirect(f"my_view_page.php?project={chosen}")
        if name == "my_view_page.php":
            chosen = request.args.get("project", "0")
            names = self.PROJECTS if chosen != "0" else self.PROJECTS[:1]
            return self.html("My view", f'<select name="project_id">{option_list(names, chosen)}</select>')
        if name == "view_all_set.php":
            self.search = request.form.get("search", "")
            return self.redirect("view_all_bug_page.php")
        if name == "view_all_bug_page.php":
            if self.scenario == "bad_search":
                return self.html("Error", "<p>APPLICATION ERROR #1100</p>")
            rows = ""
            bug_id = self.matching_bug(getattr(self, "search", ""))
            if bug_id:
                rows = (f'<tr><td><a href="bug_update_page.php?bug_id={bug_id}" title="edit > now">'
                        f'<img src="update.png"></a></td><td>{html.escape(self.bugs[bug_id]["summary"])}</td></tr>')
            return self.html("View issues", '<form action="view_all_set.php"><input type="submit" '
                             f'name="reset_query_button" value="Reset"></form><table>{rows}</table>')
        if name == "bug_report_advanced_page.php":
            return self.html("Report issue", self.report_form())
        if name == "bug_report.php":
            form = request.form
            if self.scenario == "bad_insert" or form.get("bug_report_token") != "tok-r1":
                return self.html("Error", "<p>APPLICATION ERROR #11</p>")
            bug_id = str(100 + len(self.bugs))
            self.bugs[bug_id] = {"summary": form.get("summary", ""), "closed": False}
            return self.html("Submitted", f'<a href="view.php?id={bug_id}">View submitted issue</a>')
        if name == "bug_update_page.php":
            bug_id = request.args.get("bug_id", "")
            if bug_id not in self.bugs:
                return self.html("Error", "<p>Issue not found</p>")
            return self.html("Update issue", self.update_form(bug_id))
        if name == "bug_update.php":
            bug_id = request.form.get("bug_id", "")
            if self.scenario == "bad_modify" or request.form.get("bug_update_token") != "tok-u1" or bug_id != EXISTING_ID:
                return self.html("Error", "<p>APPLICATION ERROR #2800</p>")
            self.bugs[bug_id]["summary"] = request.form.get("summary", "")
            return self.redirect(f"view.php?id={bug_id}")
        if name == "view.php":
            return self.html("View", f'<a href="view.php?id={request.args.get("id")}">Issue</a>')
        return Response("not found", 404)

    def report_form(self):
        handlers = [("0", ""), ("7", "carlos"), ("5", ASSIGNEE)]
        categories = [("1", "General"), ("2", CATEGORY)]
        severities = [("10", "feature"), ("50", "minor"), ("60", "major")]
        priorities = [("20", "low"), ("30", "normal")]
        return ('<form method="post" enctype="multipart/form-data" action="bug_report.php">'
                '<INPUT TYPE="hidden" NAME="m_id" VALUE="0"><input type="hidden" name="project_id" value="3">'
                '<input type="hidden" name="bug_report_token" value="tok-r1">'
                f'<select name="handler_id">{option_list(handlers, "7")}</select>\r\n'
                f'<select name="category" onchange="if (a > b) go();">{option_list(categories, "1")}</select>'
                f'<select name="severity">{option_list(severities, "50")}</select>'
                f'<SELECT NAME="priority">{option_list(priorities, "30")}</SELECT>'
                '<input name="platform" value="PC &amp; laptop">'
                '<input type="checkbox" name="report_stay" value="1">'
                '<input name="file" type="file"></form>')

    def update_form(self, bug_id):
        bug = self.bugs[bug_id]
        statuses = [("10", "new"), ("50", "assigned"), ("80", "resolved"), ("90", "closed")]
        return ('<form method="post" action="bug_update.php">'
                '<input type="hidden" name="bug_update_token" value="tok-u1">'
                '<input type="hidden" name="update_mode" value="1">'
                f'<select name="category">{option_list([("1", "General"), ("2", CATEGORY)], "2")}</select>'
                f'<select name="severity">{option_list([("50", "minor"), ("60", "major")], "60")}</select>'
                f'<select name="reproducibility">{option_list([("10", "always"), ("70", "have not tried")], "70")}</select>'
                f'<select name="reporter_id">{option_list([("2", "reporter")], "2")}</select>'
                f'<select name="view_state">{option_list([("10", "public"), ("50", "private")], "10")}</select>'
                f'<select name="handler_id">{option_list([("0", ""), ("5", ASSIGNEE)], "5")}</select>'
                f'<select name="priority">{option_list([("30", "normal"), ("40", "high")], "40")}</select>'
                f'<select name="resolution">{option_list([("10", "open"), ("20", "fixed")], "10")}</select>'
                f'<select name="status">{option_list(statuses, "80" if bug["closed"] else "50")}</select>'
                f'<input type="text" title="Summary (> 0 chars)" name="summary" value="{html.escape(bug["summary"])}">'
                '<textarea name="description" cols="80" onkeyup="if (this.value.length > 10) x();">\r\n'
                f'{entities(DESCRIPTION)}</textarea>'
                f'<textarea name="additional_information">{entities(EXTRA_INFO)}</textarea>'
                '<textarea name="bugnote_text"></textarea></form>')


class Bugzilla(Fake):
    def answer(self, request, name):
        if name == "enter_bug.cgi" and request.method == "POST":
            good = (request.form.get("Bugzilla_login"), request.form.get("Bugzilla_password")) == (USER, PASSWORD)
            if not good or self.scenario == "bad_login":
                return self.html("Log in", '<form action="enter_bug.cgi"><input name="Bugzilla_login"></form>')
            response = self.html("Enter bug", '<a href="relogin.cgi">Log out</a>')
            self.new_session(response)
            return response
        if not self.logged_in(request):
            return self.html("Log in", '<form action="enter_bug.cgi"><input name="Bugzilla_login"></form>')
        if name == "buglist.cgi":
            if self.scenario == "bad_search":
                return self.html("Error", "<p>The search failed.</p>")
            bug_id = self.matching_bug(request.args.get("content", ""))
            rows = f'<a href="show_bug.cgi?id={bug_id}">{bug_id}</a>' if bug_id else "Zarro Boogs found."
            return self.html("Bug list", f'{rows}<a href="query.cgi?format=specific">Edit search</a>'
                             '<a href="relogin.cgi">Log out</a>')
        if name == "enter_bug.cgi":
            if request.args.get("product") != PROJECT or self.scenario == "bad_project":
                return self.html("Error", "<p>No such product.</p>")
            return self.html("Enter bug", self.enter_form())
        if name == "post_bug.cgi":
            if self.scenario == "bad_insert" or request.form.get("product") != PROJECT:
                return self.html("Error", "<p>You must enter a summary.</p>")
            bug_id = str(100 + len(self.bugs))
            self.bugs[bug_id] = {"summary": request.form.get("short_desc", ""), "closed": False}
            return self.html(f"Bug {bug_id} Submitted", f'<a href="show_bug.cgi?id={bug_id}">Bug {bug_id}</a>')
        if name == "attachment.cgi":
            if request.form.get("bugid") not in self.bugs:
                return self.redirect("show_bug.cgi?id=0")
            return self.html("Attachment added", f'<a href="attachment.cgi?id=1">Attachment 1</a>')
        if name == "show_bug.cgi":
            bug_id = request.args.get("id", "")
            if bug_id not in self.bugs:
                return self.html("Error", "<p>Bug not found.</p>")
            return self.html(f"Bug {bug_id}", self.bug_form(bug_id))
        if name == "process_bug.cgi":
            bug_id = request.form.get("id", "")
            if self.scenario == "bad_modify" or bug_id not in self.bugs:
                return self.html("Mid-air collision!", "<p>Someone else changed the bug.</p>")
            self.bugs[bug_id]["summary"] = request.form.get("short_desc", "")
            return self.html("Changes submitted", f'<a href="show_bug.cgi?id={bug_id}">Back to the bug</a>')
        return Response("not found", 404)

    @staticmethod
    def selects():
        return (f'<select name="rep_platform">{option_list([("All", "All"), ("PC", "PC")], "PC")}</select>'
                f'<select name="op_sys">{option_list([("Linux", "Linux"), ("Windows", "Windows")], "Windows")}</select>'
                f'<select name="priority">{option_list([("P1", "P1"), ("P3", "P3")], "P3")}</select>'
                f'<select name="bug_severity">{option_list([("normal", "normal"), ("critical", "critical")], "critical")}</select>'
                f'<select name="target_milestone">{option_list([("---", "---")], "---")}</select>')

    def enter_form(self):
        versions = [("0.9", "0.9"), ("1.0.0", "1.0.0"), ("unspecified", "unspecified")]
        return ('<script>var components = new Array(); components[0] = "Core";</script>'
                '<form name="Create" method="post" action="post_bug.cgi">'
                f'<input type="hidden" name="product" value="{PROJECT}">'
                f'<select name="version">{option_list(versions, "unspecified")}</select>'
                f'{self.selects()}'
                f'<select name="bug_status">{option_list([("NEW", "NEW"), ("ASSIGNED", "ASSIGNED")], "NEW")}</select>'
                '<input name="qa_contact" value=""><input name="cc" value="team@example.test">'
                '<input name="estimated_time" value="0.0"><input name="deadline" value="">'
                '<input name="bug_file_loc" value="http://"><input name="keywords" value="">'
                '<input name="dependson" value=""><input name="blocked" value=""></form>')

    def bug_form(self, bug_id):
        bug = self.bugs[bug_id]
        knob = ('<input type="radio" name="knob" value="reopen">Reopen' if bug["closed"]
                else '<input type="radio" name="knob" value="resolve">Resolve')
        return ('<form name="changeform" method="post" action="process_bug.cgi">'
                '<input type="hidden" name="delta_ts" value="2026-12-01 10:00:00">'
                '<input type="hidden" name="longdesclength" value="2">'
                f'<input type="hidden" name="id" value="{bug_id}"><input name="alias" value="">'
                '<input name="bug_file_loc" value="http://"><input name="form_name" type="hidden" value="process_bug">'
                f'<select name="product">{option_list([(PROJECT, PROJECT)], PROJECT)}</select>'
                f'<select name="component">{option_list([("Core", "Core"), ("UI", "UI")], "UI")}</select>'
                f'<select name="version">{option_list([("1.0.0", "1.0.0")], "1.0.0")}</select>'
                f'{self.selects()}'
                f'<input name="short_desc" title="Summary > one line" value="{html.escape(bug["summary"])}">'
                '<input name="newcc" value=""><input name="cc" value="team@example.test"><input name="qa_contact" value="">'
                '<input name="status_whiteboard" value="seen &#8220;twice&#8221;"><input name="keywords" value="crash">'
                '<input name="requestee_type-6" value=""><input name="dependson" value=""><input name="blocked" value="">'
                f'<textarea name="comment" wrap="hard">\n{entities(EXTRA_INFO)}</textarea>{knob}'
                f'<select name="resolution">{option_list([("FIXED", "FIXED"), ("INVALID", "INVALID")], "FIXED")}</select>'
                '<input name="dup_id" value=""><input name="assigned_to" value="ana@example.test"></form>')


class FogBugz(Fake):
    TOKEN = "AbC9xYz"

    def answer(self, request, name):
        if name != "default.asp":
            return Response("not found", 404)
        args, form = request.args, request.form
        if form.get("pre") == "preLogon":
            good = (form.get("sPerson"), form.get("sPassword")) == (USER, PASSWORD)
            if not good or self.scenario == "bad_login":
                return self.html("Log on", '<form><input name="sPerson"></form>')
            # A Refresh page after the logon, as the tracker sends it.
            response = self.html("Logged on", "<p>One moment...</p>")
            response.headers["Refresh"] = f"0; URL={self.root}default.asp?pg=pgMain"
            self.new_session(response)
            return response
        if not self.logged_in(request):
            return self.html("Log on", '<form><input name="sPerson"></form>')
        if args.get("pg") == "pgMain":
            return self.html("Main", '<a href="default.asp?pre=preLogOff">Log Off</a>')
        if args.get("pre") == "preSearch":
            if self.scenario == "bad_search":
                return self.html("Error", "<p>Search failed.</p>")
            bug_id = self.matching_bug(args.get("searchFor", ""))
            rows = f'<a href="default.asp?pgx=EV&amp;ixBug={bug_id}">{bug_id}</a>' if bug_id else ""
            return self.html("List", f'{rows}<a href="default.asp?pg=pgList&amp;searchFor=x">Search again</a>')
        if args.get("pg") == "pgEditBug" and args.get("command") == "new":
            if self.scenario == "bad_project":
                return Response("not found", 404)
            return self.html("New case", self.edit_form(None))
        if args.get("pg") == "pgEditBug" and args.get("command") == "edit":
            bug_id = args.get("ixBug", "")
            if bug_id not in self.bugs:
                return self.html("Error", "<p>No such case.</p>")
            return self.html("Edit case", self.edit_form(bug_id))
        if args.get("pre") == "preSubmitBug":
            if args.get("sActionToken") != self.TOKEN:
                return self.html("Error", "<p>Stale action token.</p>")
            bug_id = form.get("ixBug", "0")
            if bug_id == "0":
                if self.scenario == "bad_insert":
                    return self.html("Error", "<p>Title required.</p>")
                bug_id = str(100 + len(self.bugs))
                self.bugs[bug_id] = {"summary": form.get("sTitle", ""), "closed": False}
            elif self.scenario == "bad_modify" or bug_id not in self.bugs:
                return self.html("Error", "<p>The case changed meanwhile.</p>")
            else:
                self.bugs[bug_id]["summary"] = form.get("sTitle", "")
            return self.html("Case", f'<a href="default.asp?command=resolve&amp;ixBug={bug_id}">Resolve</a>')
        return self.html("Main", "<p>?</p>")

    def edit_form(self, bug_id):
        bug = self.bugs.get(bug_id) if bug_id else None
        projects = [("1", "Inbox"), ("2", PROJECT)]
        areas = [("10", "Inbox: Misc"), ("20", f"{PROJECT}: Misc"), ("21", f"{PROJECT}: {CATEGORY}")]
        people = [("1", "Administrator"), ("5", ASSIGNEE)]
        closed = '<a href="default.asp?pg=pgEditReleaseNotes&amp;ixBug=1">Release notes</a>' if bug and bug["closed"] else ""
        title = html.escape(bug["summary"]) if bug else ""
        event = f'<textarea name="sEvent">{entities(DESCRIPTION)}</textarea>' if bug else '<textarea name="sEvent"></textarea>'
        return (f'<form method="post" action="default.asp?pre=preSubmitBug&amp;sActionToken={self.TOKEN}" '
                'enctype="multipart/form-data">'
                f'<input type="hidden" name="command" value="{"edit" if bug else "new"}">'
                '<input type="hidden" name="dtTimeStamp" value="12/1/2026 10:00:00 AM">'
                f'<input type="hidden" name="ixBug" value="{bug_id or 0}">'
                '<input type="hidden" name="ixBugEventLatest" value="7"><input type="hidden" name="ixPersonLastOwner" value="1">'
                '<input type="hidden" name="ixDiscussTopic" value="0"><input type="hidden" name="ixScreenshot" value="0">'
                f'<input type="hidden" name="sOriginalTitle" value="{title}">'
                f"<input type='text' name='sTitle' onfocus='if (x > 1) y();' value='{title}'>{event}"
                f'<select name="ixProject">{option_list(projects, "1")}</select>'
                f'<select name="ixArea">{option_list(areas, "10")}</select>'
                f'<select name="ixPersonAssignedTo">{option_list(people, "1")}</select>'
                f'<select name="ixCategory">{option_list([("1", "Bug"), ("2", "Feature")], "1")}</select>'
                f'<select name="ixFixFor">{option_list([("1", "Undecided"), ("3", "Release 2")], "3")}</select>'
                f'<select name="ixPriority">{option_list([("1", "1 - Must Fix"), ("3", "3 - Fix")], "3")}</select>'
                '<input name="sDueDate" value=""><input name="sDueTime" value=""><input name="hrsCurrEstNew" value="">'
                '<input name="hrsElapsedNew" value="0"><input type="hidden" name="omitAtt" value="">'
                '<input type="hidden" name="fIEFileBrowse" value="0"><input name="sComputer" value="">'
                '<input type="hidden" name="dblTimeStamp" value="46000.5">'
                '<input type="hidden" name="idSubscriptionState" value="1"><input type="hidden" name="nFileCount" value="0">'
                f'{closed}<input type="submit" name="OK" value="OK"></form>')


class Trackers:
    """The three fakes, each on its own loopback port under the root "/tracker/"."""

    ROOT = "/tracker/"

    def __init__(self, address="127.0.0.1"):
        self.fakes = {"mantis": Mantis(self.ROOT), "bugzilla": Bugzilla(self.ROOT), "fogbugz": FogBugz(self.ROOT)}
        self.servers = {}
        for name, fake in self.fakes.items():
            server = make_server(address, 0, fake, threaded=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers[name] = server

    def url(self, name):
        server = self.servers[name]
        return f"http://{server.host}:{server.port}{self.ROOT}"

    def stop(self):
        for server in self.servers.values():
            server.shutdown()
