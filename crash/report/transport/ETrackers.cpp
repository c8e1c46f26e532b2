/*
 * Files a crash report on a web tracker by replaying the tracker's own forms through a
 * THTTPConnectionBase, with THTTPMantisSendReport, THTTPBugzillaSendReport and
 * THTTPFogBugzSendReport each holding one site's dialogue. Each dialogue follows the same path:
 * log in, search for SearchText, then either post a new bug with the archive or re-post the found
 * bug's form with its summary bumped. A request is built with SetRequest followed by AddField,
 * Copy or Select calls, and Execute and ResponseMatches then decide whether the next step runs.
 * Copy and Select calls come right after the Execute whose page holds the form they take values
 * from. SendReportToTracker makes the sender and the connection from their class values, runs the
 * dialogue, and hands the last response back.
 */
#include "crash/report/transport/ETrackers.h"

#include "crash/report/transport/EHtmlForm.h"

namespace {

// Looks for text in the last response whatever page it came from; ResponseMatches gets nothing
// else to check.
bool Holds(const THTTPConnectionBase& connection, const std::string& text) {
  return connection.ResponseMatches("", text, "");
}

// Each name is copied from the form of the last response into the request being built, in the
// order given.
void AddFieldsCopied(THTTPConnectionBase& connection, std::initializer_list<const char*> names) {
  for (const char* name : names) connection.CopyInputField(name);
}

void AddSelectsCopied(THTTPConnectionBase& connection, std::initializer_list<const char*> names) {
  for (const char* name : names) connection.CopySelectField(name);
}

}  // namespace

// A new bug always starts at count 1, and raising the count on a recurrence is left to
// BumpSummaryField on the update paths.
std::string THTTPSendReport::Summary(const TTrackerReport& report) {
  return "[v" + report.Version + " - 1]: " + report.ExceptionClass + " (" + report.ExceptionID + ")";
}

// The tail of Summary, so it appears in every title Summary makes for this exception, whatever the
// version or the count.
std::string THTTPSendReport::SearchText(const TTrackerReport& report) {
  return report.ExceptionClass + " (" + report.ExceptionID + ")";
}

// Two CRLFs, forming a blank line, separate the message from the list of left-out files; with
// none, the message goes alone with nothing after it.
std::string THTTPSendReport::Description(const TTrackerReport& report) {
  return report.NotAttached.empty() ? report.ExceptionMessage
                                    : report.ExceptionMessage + "\r\n\r\n" + report.NotAttached;
}

// Used where the tracker has a single text box (the Bugzilla comment, the FogBugz event); the
// Mantis path posts the description and the steps as separate fields instead.
std::string THTTPSendReport::LongText(const TTrackerReport& report) {
  const std::string reproduce = LastField(report, "VD_ReproduceText");
  return reproduce.empty() ? Description(report) : Description(report) + "\r\n\r\n---\r\n\r\n" + reproduce;
}

// Only the last kTrackerTrailingFields entries are scanned, so an earlier custom entry with the
// same name is never returned. With 6 entries, i runs from 2 to 5; with 3 entries, it starts at 0.
std::string THTTPSendReport::LastField(const TTrackerReport& report, const std::string& name) {
  const std::size_t count = report.Fields.size();
  for (std::size_t i = count < kTrackerTrailingFields ? 0 : count - kTrackerTrailingFields; i < count; ++i) {
    const std::string& entry = report.Fields[i];
    // The size test keeps entry[name.size()] in range, and the '=' test stops "VD_OSTypeX=..."
    // from matching "VD_OSType". "VD_OSType=" matches and gives "", the same as an absent entry.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return "";
}

bool THTTPSendReport::Step(THTTPConnectionBase& connection, const std::string& page, const std::string& wanted,
                           bool withProgress) {
  // When Execute fails, the response is not inspected; withProgress is set only on the steps that
  // post the report or the archive.
  return connection.Execute(withProgress) && connection.ResponseMatches(page, wanted, "");
}

TTrackerResult THTTPMantisSendReport::SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) {
  // The login answer is the project-choice page; a page without the project_id field means the
  // credentials were refused.
  connection.NotifyProgress(2, 0);
  connection.SetRequest("login.php", hrkPostUrlEncoded);
  connection.AddField("return", "login_select_proj_page.php");
  connection.AddField("username", report.User);
  connection.AddField("password", report.Password);
  if (!Step(connection, "login_select_proj_page.php", "name=\"project_id\"")) return trInvalidLogin;

  connection.NotifyProgress(3, 0);
  connection.SetRequest("set_project.php", hrkPostUrlEncoded);
  connection.SelectOptionField("project_id", report.Project);
  // The project counts as chosen when an option ending with its name appears after either '>' or a
  // space, so both bare and prefixed option texts pass.
  if (!connection.Execute(false) || !(connection.ResponseMatches("my_view_page.php", ">" + report.Project + "</option>", "") ||
                                      connection.ResponseMatches("my_view_page.php", " " + report.Project + "</option>", "")))
    return trInvalidSelection;

  connection.NotifyProgress(4, 0);
  connection.SetRequest("view_all_set.php?f=3", hrkPostUrlEncoded);
  connection.AddField("type", "1");
  connection.AddField("page_number", "1");
  connection.AddField("view_type", "simple");
  connection.AddField("search", SearchText(report));
  // A search page can carry either query field; without both, the login held but the search is
  // reported as failed.
  if (!connection.Execute(false) ||
      !(connection.ResponseMatches("view_all_bug_page.php", "name=\"reset_query_button\"", "") ||
        connection.ResponseMatches("view_all_bug_page.php", "name=\"source_query_id\"", "")))
    return trInvalidSearch;

  const std::string simpleLink = "bug_update_page.php?bug_id=";
  const std::string advancedLink = "bug_update_advanced_page.php?bug_id=";
  // No link to either update page in the results means no bug records this exception yet, so a new
  // one is filed.
  if (!Holds(connection, simpleLink) && !Holds(connection, advancedLink)) {
    connection.SetRequest("bug_report_advanced_page.php", hrkGet);
    // The report page is accepted only when it carries a file input, since the archive is posted
    // through that form.
    if (!Step(connection, "", "name=\"file\" type=\"file\"")) return trInvalidInsert;
    connection.SetRequest("bug_report.php", hrkPostMultipart);
    // These copies read the form page just loaded, so they must come before the Execute that
    // replaces it.
    connection.CopyInputField("m_id");
    connection.CopyInputField("project_id");
    connection.SelectOptionField("handler_id", report.AssignTo);
    connection.SelectOptionField("category", report.Category);
    connection.AddField("reproducibility", "10");
    AddSelectsCopied(connection, {"severity", "priority"});
    connection.CopyInputField("platform");
    connection.AddField("os", LastField(report, "VD_OSType"));
    connection.AddField("os_build", LastField(report, "VD_OSBuild"));
    connection.AddField("build", report.Version);
    connection.AddField("summary", Summary(report));
    connection.AddField("description", Description(report));
    connection.AddField("steps_to_reproduce", LastField(report, "VD_ReproduceText"));
    connection.AddField("additional_info", "");
    connection.AddField("view_state", "10");
    AddFieldsCopied(connection, {"report_stay", "bug_report_token"});
    connection.AddCustomFields(report.Fields);
    connection.AddFile("file", report.Attachment);
    // Success is recognised by a link to view.php on the bug_report.php answer.
    return Step(connection, "bug_report.php", "href=\"view.php?id=", true) ? trSent : trInvalidInsert;
  }

  connection.NotifyProgress(5, 0);
  // The first link in the results picks the bug; a simple-page link is preferred over an advanced
  // one.
  std::string bugId = FindTextAfter(connection.Response.Body, simpleLink);
  if (bugId.empty()) bugId = FindTextAfter(connection.Response.Body, advancedLink);
  connection.SetRequest("bug_update_page.php", hrkGet);
  connection.AddField("bug_id", bugId);
  if (!Step(connection, "", "name=\"severity\"")) return trInvalidModify;
  connection.SetRequest("bug_update.php", hrkPostUrlEncoded);
  // A false result ends the dialogue as sent, and the request built so far is never executed.
  if (!connection.BumpSummaryField("summary")) return trSent;
  const std::optional<std::string> status = HTMLSelectedOption(connection.Response.RawBody, "status");
  // A selected status of 80 or 90 is treated as closed; the bumped summary was only added to an
  // unsent request, so the bug stays unchanged.
  if (status == "80" || status == "90") return trBugClosed;
  connection.AddField("bug_id", bugId);
  AddFieldsCopied(connection, {"update_mode"});
  // The page's own selections and texts go back with the form, so fields not set from the report
  // keep the values the page showed.
  AddSelectsCopied(connection, {"category", "severity", "reproducibility", "reporter_id", "view_state", "handler_id",
                                "priority", "resolution"});
  for (const char* area : {"description", "additional_information", "bugnote_text"}) connection.CopyTextAreaField(area);
  connection.AddField("build", report.Version);
  connection.CopyInputField("bug_update_token");
  connection.AddCustomFields(report.Fields);
  if (!connection.Execute(true)) return trInvalidModify;
  // The update is accepted on either answering page, as long as it links to view.php.
  const bool updated = connection.ResponseMatches("bug_update.php", "href=\"view.php?id=", "") ||
                       connection.ResponseMatches("view.php", "href=\"view.php?id=", "");
  return updated ? trSent : trInvalidModify;
}

TTrackerResult THTTPBugzillaSendReport::SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) {
  connection.NotifyProgress(2, 0);
  connection.SetRequest("enter_bug.cgi", hrkPostUrlEncoded);
  connection.AddField("project", report.Project);
  connection.AddField("Bugzilla_login", report.User);
  connection.AddField("Bugzilla_password", report.Password);
  // The relogin.cgi link appears only on a logged-in page; without it the dialogue ends as
  // trInvalidLogin.
  if (!Step(connection, "enter_bug.cgi", "relogin.cgi")) return trInvalidLogin;

  connection.NotifyProgress(4, 0);
  connection.SetRequest("buglist.cgi", hrkGet);
  connection.AddField("query_format", "specific");
  connection.AddField("order", "relevance desc");
  // Every status is searched, so a closed bug is found and reported as closed rather than filed
  // again.
  connection.AddField("bug_status", "__all__");
  connection.AddField("product", report.Project);
  connection.AddField("content", SearchText(report));
  if (!Step(connection, "", "href=\"query.cgi?")) return trInvalidSearch;

  const std::string bugLink = "show_bug.cgi?id=";
  if (!Holds(connection, bugLink)) {
    connection.NotifyProgress(3, 0);
    connection.SetRequest("enter_bug.cgi", hrkGet);
    connection.AddField("product", report.Project);
    if (!Step(connection, "", "action=\"post_bug.cgi\"")) return trInvalidSelection;
    connection.SetRequest("post_bug.cgi", hrkPostUrlEncoded);
    connection.CopyInputField("product");
    connection.SelectOptionField("version", report.Version);
    // When the component select has a chosen option it is copied; otherwise the first name in the
    // page's script array is used.
    if (HTMLSelectedOption(connection.Response.RawBody, "component"))
      connection.CopySelectField("component");
    else
      connection.AddField("component", FindTextAfter(connection.Response.RawBody, "components[0] = \""));
    AddSelectsCopied(connection,
                     {"rep_platform", "op_sys", "priority", "bug_severity", "target_milestone", "bug_status"});
    // With no assignee set, the bug goes to the reporting user.
    connection.AddField("assigned_to", report.AssignTo.empty() ? report.User : report.AssignTo);
    AddFieldsCopied(connection, {"qa_contact", "cc", "estimated_time", "deadline", "bug_file_loc"});
    connection.AddField("short_desc", Summary(report));
    connection.AddField("comment", LongText(report));
    AddFieldsCopied(connection, {"keywords", "dependson", "blocked"});
    connection.AddField("form_name", "enter_bug");
    connection.AddCustomFields(report.Fields);
    // The answer must link show_bug.cgi?id=, because the new bug's id is taken from that link just
    // below.
    if (!Step(connection, "", bugLink, true)) return trInvalidInsert;

    const std::string bugId = FindTextAfter(connection.Response.Body, bugLink);
    // The archive goes in a second request attached to the new bug; if that request fails the
    // result is trInvalidInsert, even though the bug itself was already filed.
    connection.SetRequest("attachment.cgi", hrkPostMultipart);
    connection.AddField("bugid", bugId);
    connection.AddField("action", "insert");
    connection.AddField("description", "FILE");
    connection.AddField("contenttypemethod", "list");
    connection.AddField("contenttypeselection", "application/octet-stream");
    connection.AddField("contenttypeentry", "");
    for (const char* flag : {"flag_type-1", "flag_type-2", "flag_type-3", "flag_type-4"})
      connection.AddField(flag, "X");
    connection.AddField("comment", "");
    connection.AddFile("data", report.Attachment);
    // Any attachment.cgi answer counts, because the wanted text is empty.
    return Step(connection, "attachment.cgi", "", true) ? trSent : trInvalidInsert;
  }

  connection.NotifyProgress(5, 0);
  const std::string bugId = FindTextAfter(connection.Response.Body, bugLink);
  connection.SetRequest("show_bug.cgi", hrkGet);
  connection.AddField("id", bugId);
  // The bug page is accepted when it has the form_name field or a component input, which covers
  // both page layouts checked here.
  if (!connection.Execute(false) ||
      !(Holds(connection, "name=\"form_name\"") || HTMLInputValue(connection.Response.RawBody, "component")))
    return trInvalidModify;
  connection.SetRequest("process_bug.cgi", hrkPostUrlEncoded);
  if (!connection.BumpSummaryField("short_desc")) return trSent;
  // A reopen choice is offered only on a closed bug, so this check ends the dialogue before
  // anything is posted.
  if (Holds(connection, "value=\"reopen\"") || Holds(connection, "value=\"reopened\"")) return trBugClosed;
  AddFieldsCopied(connection, {"delta_ts", "longdesclength", "id", "alias", "bug_file_loc"});
  AddSelectsCopied(connection, {"product", "component", "rep_platform", "op_sys"});
  // Version is copied like the other selects when the page shows one chosen; otherwise the
  // report's version fills it.
  if (HTMLSelectedOption(connection.Response.RawBody, "version"))
    connection.CopySelectField("version");
  else
    connection.AddField("version", report.Version);
  AddSelectsCopied(connection, {"priority", "bug_severity", "target_milestone"});
  AddFieldsCopied(connection, {"newcc", "cc", "qa_contact", "status_whiteboard", "keywords"});
  connection.AddField("flag_type-6", "X");
  AddFieldsCopied(connection, {"requestee_type-6", "dependson", "blocked"});
  connection.CopyTextAreaField("comment");
  connection.AddField("knob", "none");
  connection.CopySelectField("resolution");
  AddFieldsCopied(connection, {"dup_id", "assigned_to", "form_name"});
  connection.AddCustomFields(report.Fields);
  return Step(connection, "process_bug.cgi", bugLink, true) ? trSent : trInvalidModify;
}

namespace {

// The fields of the bug form a new bug and an update both send back as the page has them.
void CopyFogBugzForm(THTTPConnectionBase& connection) {
  // Must follow the load of the bug form page, since every value is copied from it.
  AddFieldsCopied(connection, {"command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner",
                               "ixDiscussTopic", "ixScreenshot", "sOriginalTitle"});
}

// The submit page, with the form's action token when the page has one.
void SetFogBugzSubmit(THTTPConnectionBase& connection) {
  // The token is read from the page just loaded, so this runs before the request replaces that
  // page. Token "ab12" gives "default.asp?pre=preSubmitBug&sActionToken=ab12"; an empty token
  // gives the plain URL.
  const std::string token = FindTextAfter(connection.Response.RawBody, "sActionToken=");
  connection.SetRequest("default.asp?pre=preSubmitBug" + (token.empty() ? "" : "&sActionToken=" + token),
                        hrkPostMultipart);
}

}  // namespace

TTrackerResult THTTPFogBugzSendReport::SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) {
  connection.NotifyProgress(2, 0);
  connection.SetRequest("default.asp", hrkPostUrlEncoded);
  connection.AddField("pre", "preLogon");
  connection.AddField("sPerson", report.User);
  connection.AddField("sPassword", report.Password);
  connection.AddField("fRememberPassword", "0");
  // The ID field is sent only when the report carries a trial id.
  const std::string trialId = LastField(report, "FogBugzTrialID");
  if (!trialId.empty()) connection.AddField("ID", trialId);
  // A link to preLogOff appears only after a successful logon.
  if (!Step(connection, "default.asp", "pre=preLogOff")) return trInvalidLogin;

  connection.NotifyProgress(4, 0);
  connection.SetRequest("default.asp", hrkGet);
  connection.AddField("pre", "preSearch");
  connection.AddField("pg", "pgList");
  connection.AddField("pgBack", "pgSearch");
  connection.AddField("search", "1");
  connection.AddField("bAlsoSearchClosedBugs", "ON");
  connection.AddField("searchFor", SearchText(report));
  if (!Step(connection, "", "searchFor=")) return trInvalidSearch;

  // Either link form (the edit page, or the event view with its escaped ampersand) marks an
  // existing bug.
  if (!Holds(connection, "default.asp?pg=pgeditbug") && !Holds(connection, "default.asp?pgx=EV&amp;ixBug=")) {
    connection.NotifyProgress(3, 0);
    connection.SetRequest("default.asp", hrkGet);
    connection.AddField("command", "new");
    connection.AddField("pg", "pgEditBug");
    // Any content on default.asp is accepted here; the new-bug form is then read by the two
    // helpers below.
    if (!Step(connection, "default.asp", "")) return trInvalidInsert;
    SetFogBugzSubmit(connection);
    CopyFogBugzForm(connection);
    connection.AddField("sTitle", Summary(report));
    connection.AddField("sEvent", LongText(report));
    connection.SelectOptionField("ixProject", report.Project);
    connection.SelectOptionField("ixArea", report.Project + ": " + report.Category);
    connection.SelectOptionField("ixPersonAssignedTo", report.AssignTo);
    AddSelectsCopied(connection, {"ixCategory", "ixFixFor"});
    connection.AddField("ixPriority", "1");
    AddFieldsCopied(connection, {"sDueDate", "sDueTime"});
    connection.AddField("hrsCurrEstNew", "");
    AddFieldsCopied(connection, {"hrsElapsedNew", "omitAtt", "fIEFileBrowse"});
    connection.AddField("sVersion", report.Version);
    AddFieldsCopied(connection, {"sComputer", "dblTimeStamp"});
    connection.AddCustomFields(report.Fields);
    // nFileCount tells the form how many File inputs follow: 0 without an archive, 1 with File1.
    if (report.Attachment.empty()) {
      connection.AddField("nFileCount", "0");
    } else {
      connection.AddField("nFileCount", "1");
      connection.AddFile("File1", report.Attachment);
    }
    // A page offering command=resolve is the new bug's page, which is taken as proof it was filed.
    return Step(connection, "default.asp", "command=resolve", true) ? trSent : trInvalidInsert;
  }

  connection.NotifyProgress(5, 0);
  // The first "ixBug=" in the results picks the bug.
  const std::string bugId = FindTextAfter(connection.Response.Body, "ixBug=");
  connection.SetRequest("default.asp", hrkGet);
  connection.AddField("pg", "pgEditBug");
  connection.AddField("command", "edit");
  connection.AddField("ixBug", bugId);
  if (!Step(connection, "", "name=\"OK\"")) return trInvalidModify;
  // Runs before BumpSummaryField so the token comes from the edit page, not from anything later.
  SetFogBugzSubmit(connection);
  if (!connection.BumpSummaryField("sTitle")) return trSent;
  // The release-notes link is treated as the sign of a closed bug, and the dialogue ends before
  // posting.
  if (Holds(connection, "default.asp?pg=pgEditReleaseNotes")) return trBugClosed;
  CopyFogBugzForm(connection);
  AddSelectsCopied(connection, {"ixProject", "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority"});
  AddFieldsCopied(connection, {"sDueDate", "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "omitAtt", "fIEFileBrowse",
                               "sComputer", "dblTimeStamp", "idSubscriptionState", "nFileCount"});
  connection.CopyTextAreaField("sEvent");
  connection.AddField("sVersion", report.Version);
  connection.AddCustomFields(report.Fields);
  return Step(connection, "", "command=resolve", true) ? trSent : trInvalidModify;
}

TTrackerResult SendReportToTracker(THTTPConnectionClass connectionClass, THTTPSendReportClass senderClass,
                                   const TTrackerReport& report, THTTPResponse& response) {
  // The result stays trUnknownError unless SendReport returns; any Exception from making the
  // connection or from a step lands in the handler below.
  const std::unique_ptr<THTTPSendReport> sender = senderClass();
  sender->ConnectionClass = connectionClass;
  std::unique_ptr<THTTPConnectionBase> connection;
  TTrackerResult result = trUnknownError;
  try {
    connection = sender->ConnectionClass(report.Site, report.Proxy);
    result = sender->SendReport(*connection, report);
    response.Assign(&connection->Response);
  } catch (const Exception& error) {
    // When creating the connection itself threw, there is no response to copy, so only the error
    // text is set.
    if (connection) response.Assign(&connection->Response);
    response.LastErrorText = error.Message();
    return trUnknownError;
  }
  // The dialogue is over: a connection that fails to close changes nothing the tracker holds.
  try {
    // Reached only after the try succeeded, so connection is set here.
    connection->Close();
  } catch (const Exception&) {
  }
  return result;
}
