// The connection's fields read back from the last answer's page: the raw page, so that a text
// area keeps its lines.
#include "crash/report/transport/EHtmlForm.h"
#include "crash/report/transport/EHttpConnection.h"
#include "crash/report/transport/ETrackers.h"

// Each Copy and Select method adds nothing when its reader finds no value, so the request then
// simply lacks that field.
void THTTPConnectionBase::CopyInputField(const std::string& name) {
  if (const std::optional<std::string> value = HTMLInputValue(Response.RawBody, name)) AddField(name, *value);
}

void THTTPConnectionBase::CopyTextAreaField(const std::string& name) {
  if (const std::optional<std::string> text = HTMLTextAreaText(Response.RawBody, name)) AddField(name, *text);
}

// When the page has no select of this name, an input of the same name (a hidden one, say) is tried
// instead.
void THTTPConnectionBase::CopySelectField(const std::string& name) {
  if (const std::optional<std::string> value = HTMLSelectedOption(Response.RawBody, name))
    AddField(name, *value);
  else
    CopyInputField(name);
}

void THTTPConnectionBase::SelectOptionField(const std::string& name, const std::string& text) {
  if (const std::optional<std::string> value = HTMLOptionByText(Response.RawBody, name, text)) AddField(name, *value);
}

void THTTPConnectionBase::AddCustomFields(const std::vector<std::string>& list) {
  // The trailing kTrackerTrailingFields entries are skipped, and a shorter list yields none; with
  // 6 entries and 4 trailing, only entries 0 and 1 are read.
  const std::size_t count = list.size() < kTrackerTrailingFields ? 0 : list.size() - kTrackerTrailingFields;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t equals = list[i].find('=');
    // An entry without "=" becomes that name with an empty value. Erasing first makes the custom
    // value replace a copied field of the same name instead of sending both.
    const std::string name = list[i].substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : list[i].substr(equals + 1);
    std::erase_if(FormFields, [&](const THTTPField& field) { return field.Name == name; });
    AddField(name, value);
  }
}

bool THTTPConnectionBase::BumpSummaryField(const std::string& name) {
  std::optional<std::string> summary = HTMLInputValue(Response.RawBody, name);
  // A page without the summary field has nothing to bump, yet the answer is true so the caller
  // goes on.
  if (!summary) return true;
  if (BumpSummaryCount(*summary) == TSummaryCount::AtLimit) return false;
  AddField(name, *summary);
  return true;
}
