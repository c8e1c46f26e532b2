/*
 * Finds the first active filter that an exception object falls under. Names are compared through
 * Key, so case and surrounding spaces or control characters do not matter. An automation exception
 * is matched against its own list of parent names. Any other object is matched through its class
 * hierarchy, and only when the filter's kind agrees with the handled flag.
 */
#include "crash/report/side/EExceptionFilter.h"

#include <cctype>

#include "crash/capture/system/EObjects.h"

namespace {

// Characters at or below space are trimmed from both ends and the rest is uppercased, so " EFoo\t"
// and "efoo" both give "EFOO".
std::string Key(const std::string& name) {
  std::size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ') --end;
  std::string key = name.substr(begin, end - begin);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

int FindExceptionFilter(const std::vector<TVidedoExceptionFilter>& filters, const void* object, bool handled) {
  const std::type_info* type = object ? ObjectClass(object) : nullptr;
  // Taken as a catch clause would take it: the class may be any base of the object's.
  const TActiveXException* automation = AsBase<TActiveXException>(object, type);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const TVidedoExceptionFilter& filter = filters[i];
    if (!filter.Active) continue;
    bool matches = false;
    // An automation exception ignores the filter's kind and the handled flag.
    if (automation) {
      for (const std::string& name : automation->Parents)
        matches = matches || Key(name) == Key(filter.ExceptionClassName);
    } else if (type && (filter.FilterKind == 0 || (filter.FilterKind == 1 && handled) ||
                        (filter.FilterKind == 2 && !handled))) {
      matches = InheritsFromName(*type, filter.ExceptionClassName);
    }
    if (matches) return static_cast<int>(i);
  }
  return -1;
}
