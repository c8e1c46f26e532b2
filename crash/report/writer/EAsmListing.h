#pragma once
// The assembler listing of the bug report: the instructions around the exception address,
// under the names of the procedures they belong to, the faulting one marked. Only bytes that
// are readable are ever read.
#include <cstdint>
#include <string>

// The listing (lines ended by CR LF), and its title: titleText + ":" and a dash line as long as
// the longest listing line. "" (and the plain title) without 4 readable bytes at the address.
std::string BuildAssemblerListing(std::uint32_t exceptionAddress, const std::string& titleText, std::string& title);
