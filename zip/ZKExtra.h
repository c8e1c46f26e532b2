#pragma once
// Extra-field blocks: records of a 16-bit tag, a 16-bit size and that many bytes.
// Without <windows.h>: the host configuration builds it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Finds the first record with tag whose data lies inside the block: data offset and size.
bool XDataFind(std::string_view block, std::uint16_t tag, std::size_t& dataPos, std::size_t& dataSize);
// The records whose tag is (keep) or is not (drop) in tags; damaged tails are dropped.
std::string XDataKeep(std::string_view block, const std::vector<std::uint16_t>& tags);
std::string XDataDrop(std::string_view block, const std::vector<std::uint16_t>& tags);
// to + data + more.
void XDataAppend(std::string& to, std::string_view data, std::string_view more = {});
