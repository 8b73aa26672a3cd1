// The document tree's fill: every catalogue document goes into the tree under its title path
// ("group>subgroup>title", levels separated by '>').  The algorithm runs on any tree through the
// small interface below: the panel's tree control, or the tree in memory that tests and the fuzz
// target use.
//
// At depths 1 and 2 only the node made last at that depth is reused (the title cache), so a title
// whose first group differs from the title before it gets a new group node even when an older one
// of that name exists; from depth 3 on every child of the parent is searched.  The last segment
// always gets a new item.  Texts are compared without regard to ASCII case and kept whole, however
// long.
#pragma once

#include <string>
#include <vector>

namespace docurra {

// A tree of text items.  Items are opaque non-null handles; null stands for none.
class TitleTree {
 public:
  using Item = void*;
  virtual ~TitleTree() = default;

  // The (hidden) root: made with an empty text when there is none yet.
  virtual Item Root() = 0;
  virtual Item AppendChild(Item parent, const std::string& text) = 0;
  // The children of an item in order: the first, then each one's next sibling; null at the end.
  virtual Item FirstChild(Item parent) const = 0;
  virtual Item NextSibling(Item item) const = 0;
  virtual std::string Text(Item item) const = 0;

  // The title cache: the text and item of the node added last at depth 1 and at depth 2.
  struct Cache {
    std::string text1, text2;
    Item item1 = nullptr, item2 = nullptr;
  };
  Cache cache;
};

// Inserts the title path under the root: Insert_Title_Path(tree, path, root, root).
TitleTree::Item Add_Title_Path(TitleTree& tree, const std::string& path);
// Inserts `path` below `parent` (root is the tree's root); the item made for its last segment.
TitleTree::Item Insert_Title_Path(TitleTree& tree, const std::string& path, TitleTree::Item root,
                                  TitleTree::Item parent);

// ASCII case-insensitive equality of two texts.
bool Same_Title(const std::string& a, const std::string& b);

// A tree in memory.
class TitleTreeModel : public TitleTree {
 public:
  struct Node {
    std::string text;
    int parent = -1;
    std::vector<int> children;
  };
  TitleTreeModel();
  Item Root() override;
  Item AppendChild(Item parent, const std::string& text) override;
  Item FirstChild(Item parent) const override;
  Item NextSibling(Item item) const override;
  std::string Text(Item item) const override;

  // The node of an item (item handles are node index + 1), and all nodes; node 0 is the root.
  int Index(Item item) const;
  const std::vector<Node>& Nodes() const { return nodes_; }
  // Lines "DEPTH TEXT" depth first, the root left out (depth 1 is a top-level item).
  std::vector<std::string> Outline() const;

 private:
  std::vector<Node> nodes_;
};

}  // namespace docurra
