// libFuzzer target of the form reader: nothing may fault or read outside the page, a decoded text
// is never longer than its source, and every field found lies in the page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crash/report/transport/EHtmlForm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that the sanitizer sees any read past its end.
  const std::string page(reinterpret_cast<const char*>(data), size);
  if (DecodeHTMLEntities(page).size() > page.size()) std::abort();
  for (const char* name : {"a", "name", ""}) {
    if (const auto value = HTMLInputValue(page, name); value && value->size() > page.size()) std::abort();
    if (const auto text = HTMLTextAreaText(page, name); text && text->size() > page.size()) std::abort();
    if (const auto option = HTMLSelectedOption(page, name); option && option->size() > page.size()) std::abort();
    HTMLOptionByText(page, name, "x");
    HTMLAttribute(page, name);
  }
  if (FindTextAfter(page, "=", 2).size() > page.size()) std::abort();
  std::string summary = page;
  const TSummaryCount count = BumpSummaryCount(summary);
  if (count != TSummaryCount::Raised && summary != page) std::abort();
  return 0;
}
