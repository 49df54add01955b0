// The vector tables of tests/vectors: tab-separated rows under a header
// line, with files named relative to the folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zorv_test {

inline const std::string VECTOR_DIR = std::string(ZORV_TEST_DIR) + "/vectors/";

inline std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) fields.push_back(field);
  return fields;
}

struct vector_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The row's value in `column`; empty when the row or the header lacks it.
  std::string get(const std::vector<std::string>& row, const std::string& column) const {
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == column) return i < row.size() ? row[i] : "";
    }
    return "";
  }
};

// False when the file is missing or has no header line.
inline bool read_vector_table(const std::string& name, vector_table& t) {
  std::ifstream f(VECTOR_DIR + name);
  std::string line;
  if (!f || !std::getline(f, line)) return false;
  t.header = split(line, '\t');
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) t.rows.push_back(split(line, '\t'));
  }
  return true;
}

// A file of the vectors folder; false when it cannot be read.
inline bool read_vector_file(const std::string& name, std::vector<uint8_t>& out) {
  std::ifstream f(VECTOR_DIR + name, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace zorv_test
