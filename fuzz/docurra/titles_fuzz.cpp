// Any bytes as title paths (one a line) inserted into a tree in memory: every path gives a new
// leaf whose ancestors spell the path's segments, and the tree keeps one parent per node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "docurra/titletree.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  docurra::TitleTreeModel tree;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string path = text.substr(from, end - from);
    const size_t before = tree.Nodes().size();
    docurra::TitleTree::Item leaf = docurra::Add_Title_Path(tree, path);
    Check(leaf != nullptr);
    Check(tree.Nodes().size() > before);  // the last segment is always new
    // walk up: the segments read backwards
    int n = tree.Index(leaf);
    size_t cut = path.size();
    for (;;) {
      const size_t gt = cut == 0 ? std::string::npos : path.rfind('>', cut - 1);
      const size_t start = gt == std::string::npos ? 0 : gt + 1;
      Check(docurra::Same_Title(tree.Nodes()[static_cast<size_t>(n)].text, path.substr(start, cut - start)));
      n = tree.Nodes()[static_cast<size_t>(n)].parent;
      Check(n >= 0);
      if (gt == std::string::npos) break;
      cut = gt;
    }
    Check(n == 0);  // reached the root
    from = end + 1;
  }
  return 0;
}
