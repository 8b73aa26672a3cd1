/*
 * Files titles such as "A>B>C" into a tree, where each part before a '>' names a group and the
 * last part becomes a new leaf. The insertion code works on the TitleTree interface and relies on
 * its cache, which remembers the newest nodes at depths 1 and 2, so the order in which titles
 * arrive shapes the result. TitleTreeModel is an implementation in memory that keeps its nodes in
 * one vector and hands out disguised indices as items. Root must be called before the first
 * AppendChild, which Add_Title_Path does.
 */
#include "docurra/titletree.h"

#include <cstdint>

namespace docurra {

// Ignores case for the letters A to Z only, whatever the locale. Bytes above 127 must match
// exactly, so accented letters that differ in case count as different titles.
bool Same_Title(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

// A new child, remembered in the title cache when it stands at depth 1 or 2.
TitleTree::Item NewNode(TitleTree& tree, const std::string& text, TitleTree::Item root, TitleTree::Item parent) {
  TitleTree::Item item = tree.AppendChild(parent, text);
  TitleTree::Cache& c = tree.cache;
  if (parent == root) {
    c.text1 = text;
    c.item1 = item;
    // The remembered depth 2 node belongs to the previous group. Left in place, it could be
    // matched for the new group and collect titles under the wrong parent.
    c.text2.clear();
    c.item2 = nullptr;
  } else if (parent == c.item1) {
    c.text2 = text;
    c.item2 = item;
  }
  return item;
}

// At depths 1 and 2 only the newest node is compared, which avoids a scan but merges only
// neighbouring titles: "A>x", "B>y", "A>z" produces two separate "A" groups. Deeper down all
// children of the parent are searched, so order doesn't matter there. Returns null when a new
// group is needed.
TitleTree::Item FindGroup(TitleTree& tree, const std::string& head, TitleTree::Item root, TitleTree::Item parent) {
  const TitleTree::Cache& c = tree.cache;
  if (parent == root) return c.item1 && Same_Title(c.text1, head) ? c.item1 : nullptr;
  if (parent == c.item1) return c.item2 && Same_Title(c.text2, head) ? c.item2 : nullptr;
  for (TitleTree::Item child = tree.FirstChild(parent); child; child = tree.NextSibling(child))
    if (Same_Title(tree.Text(child), head)) return child;
  return nullptr;
}

}  // namespace

TitleTree::Item Add_Title_Path(TitleTree& tree, const std::string& path) {
  TitleTree::Item root = tree.Root();
  return Insert_Title_Path(tree, path, root, root);
}

TitleTree::Item Insert_Title_Path(TitleTree& tree, const std::string& path, TitleTree::Item root,
                                  TitleTree::Item parent) {
  // A loop rather than the recursion of one call per level: a title of thousands of '>' must not
  // exhaust the stack.
  size_t from = 0;
  for (;;) {
    const size_t cut = path.find('>', from);
    // The last part always gets a node of its own, even if an equal one exists, so adding "A>x"
    // twice gives two "x" leaves under one "A". A title that ends in '>' gets a leaf with empty
    // text.
    if (cut == std::string::npos) return NewNode(tree, path.substr(from), root, parent);
    const std::string head = path.substr(from, cut - from);
    TitleTree::Item group = FindGroup(tree, head, root, parent);
    parent = group ? group : NewNode(tree, head, root, parent);
    from = cut + 1;
  }
}

// ---- the tree in memory ---------------------------------------------------------------------

namespace {
// The index is shifted by one so that the root, index 0, doesn't turn into a null pointer. Items
// are numbers in disguise and must never be dereferenced.
TitleTree::Item Handle(int index) { return reinterpret_cast<TitleTree::Item>(static_cast<uintptr_t>(index) + 1); }
}  // namespace

TitleTreeModel::TitleTreeModel() = default;

// Undoes Handle. Null and values beyond the last node give -1, which the other methods treat as
// "no such item".
int TitleTreeModel::Index(Item item) const {
  const uintptr_t n = reinterpret_cast<uintptr_t>(item);
  return n >= 1 && n <= nodes_.size() ? static_cast<int>(n - 1) : -1;
}

// Creates the root on the first call and returns the same item afterwards. Until then AppendChild
// finds no valid parent and returns null.
TitleTree::Item TitleTreeModel::Root() {
  if (nodes_.empty()) nodes_.push_back(Node{});
  return Handle(0);
}

TitleTree::Item TitleTreeModel::AppendChild(Item parent, const std::string& text) {
  const int p = Index(parent);
  if (p < 0) return nullptr;
  const int n = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{text, p, {}});
  // The parent is looked up by index after the push, since growing the vector may move its nodes;
  // a reference taken earlier would dangle. Items stay valid for the same reason, being indices
  // and not addresses.
  nodes_[static_cast<size_t>(p)].children.push_back(n);
  return Handle(n);
}

TitleTree::Item TitleTreeModel::FirstChild(Item parent) const {
  const int p = Index(parent);
  return p >= 0 && !nodes_[static_cast<size_t>(p)].children.empty() ? Handle(nodes_[static_cast<size_t>(p)].children[0])
                                                                     : nullptr;
}

// Finds the item by scanning its parent's child list, so walking k children this way costs about
// k*k/2 steps. The root, index 0, has no siblings.
TitleTree::Item TitleTreeModel::NextSibling(Item item) const {
  const int n = Index(item);
  if (n <= 0) return nullptr;
  const std::vector<int>& siblings = nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(n)].parent)].children;
  for (size_t i = 0; i + 1 < siblings.size(); ++i)
    if (siblings[i] == n) return Handle(siblings[i + 1]);
  return nullptr;
}

std::string TitleTreeModel::Text(Item item) const {
  const int n = Index(item);
  return n >= 0 ? nodes_[static_cast<size_t>(n)].text : std::string();
}

// Lists the tree in display order, one line per node with its depth in front, such as "1 A" and
// then "2 x". The root itself is left out.
std::vector<std::string> TitleTreeModel::Outline() const {
  std::vector<std::string> lines;
  if (nodes_.empty()) return lines;
  // depth first without recursion
  std::vector<std::pair<int, int>> stack;  // node, depth
  const auto& top = nodes_[0].children;
  // Children are pushed last to first because the stack returns the newest entry first; this way
  // they come out in their own order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back({*it, 1});
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    lines.push_back(std::to_string(depth) + " " + nodes_[static_cast<size_t>(n)].text);
    const auto& kids = nodes_[static_cast<size_t>(n)].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return lines;
}

}  // namespace docurra
