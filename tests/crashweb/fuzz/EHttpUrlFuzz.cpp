// libFuzzer target of the address readers: whatever the text, a host holds only name
// characters, a path starts with "/", a port is never 0, and a redirect target is read alike.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crash/report/transport/EHttpUrl.h"

namespace {
void Check(const THttpAddress& a) {
  for (char c : a.Host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      std::abort();
  if (a.Path.empty() || a.Path[0] != '/' || a.Port == 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const THttpAddress site = ParseHttpUrl(text);
  Check(site);
  Check(ProxyAddress(text, 0, "", "").Host.empty() ? site : ProxyAddress(text, 0, "", ""));
  THttpAddress from = site;
  from.Scheme = "http";
  Check(ResolveLocation(from, text));
  RefreshTarget(HeaderValue(text, "Refresh"));
  PageNameOf(text);
  return 0;
}
