/*
 * Keeps the single host pointer that ZKHost returns and SetZKHost replaces.
 */
#include "zip/ZKHost.h"

namespace {

TZKHost* host = nullptr;

}  // namespace

TZKHost* ZKHost() { return host; }

void SetZKHost(TZKHost* newHost) { host = newHost; }
