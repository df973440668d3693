/*
 * Cleans and joins slash-separated paths purely as text, by keeping the pieces on a stack and
 * writing them out again.
 */
#include "base/path.h"

#include <vector>

namespace qk::resolver {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." cancels the piece before it unless that is itself "..": "a/../../b" gives "../b",
      // while "/../b" gives "/b", because nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(piece);
      continue;
    }
    parts.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view file) {
  if (dir.empty()) return cleanPath(file);
  if (file.empty()) return cleanPath(dir);
  std::string s(dir);
  s += '/';
  s += file;
  return cleanPath(s);
}

}  // namespace qk::resolver
