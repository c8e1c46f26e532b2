#pragma once
// Expected codec values written at build time by make_codec_vectors.py from Python's own
// modules; CODEC_VECTORS_DIR names their folder.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace codec_vectors {

inline std::string Path(const std::string& name) { return std::string(CODEC_VECTORS_DIR) + "/" + name; }

// (i * 31 + 7) & 0xFF, as the script makes it.
inline std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
  return data;
}

// "-" stands for no bytes; "pattern:N" for Pattern(N).
inline std::vector<std::uint8_t> Bytes(const std::string& field) {
  if (field == "-") return {};
  if (field.rfind("pattern:", 0) == 0) return Pattern(std::stoul(field.substr(8)));
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i + 1 < field.size(); i += 2)
    data.push_back(static_cast<std::uint8_t>(std::stoul(field.substr(i, 2), nullptr, 16)));
  return data;
}

inline std::string Text(const std::string& field) {
  const auto bytes = Bytes(field);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const std::uint8_t*>(data)[i];
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// The fields of every line of codecs.txt whose first field is kind.
inline std::vector<std::vector<std::string>> Rows(const std::string& kind) {
  std::ifstream file(Path("codecs.txt"));
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty() && row[0] == kind) rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::uint8_t> File(const std::string& name) {
  std::ifstream file(Path(name), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace codec_vectors
