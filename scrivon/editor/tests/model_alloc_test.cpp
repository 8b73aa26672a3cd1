// The model with allocations refused: an edit script run with the n-th allocation failing, for
// every n up to the script's whole count, leaves the index, the bodies and the views consistent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/editscript.h"

namespace {

std::vector<uint8_t> Script() {
  // Inserts of every text, deletes across lines, groups, undo and redo, view moves and markers.
  std::vector<uint8_t> s;
  for (int t = 0; t < 8; t++) s.insert(s.end(), {0, 0, 1, 0, 3, 0, static_cast<uint8_t>(t)});
  s.insert(s.end(), {2, 0, 1, 0, 2, 0, 3, 0, 1, 3, 7, 0, 2, 0, 1, 4, 4, 5, 6, 0, 1, 0, 2, 0, 3, 0, 4, 2, 0, 0, 0, 0, 0, 5, 0, 9});
  return s;
}

TEST(Allocation, EveryRefusedAllocationLeavesTheModelConsistent) {
  std::vector<uint8_t> script = Script();
  // The script's allocations without faults.
  PSEditBuffer* b = Buffer_New("*count");
  b->flags |= BUF_UNDO;
  Edit_FailAllocation(0);
  std::string why;
  ASSERT_TRUE(Edit_RunScript(b, script.data(), script.size(), &why)) << why;
  long total = Edit_AllocationCount();
  Kill_Buffer(b);
  ASSERT_GT(total, 20);
  for (long n = 1; n <= total; n++) {
    PSEditBuffer* c = Buffer_New("*fault");
    ASSERT_NE(c, nullptr);
    c->flags |= BUF_UNDO;
    Edit_FailAllocation(n);
    EXPECT_TRUE(Edit_RunScript(c, script.data(), script.size(), &why)) << "allocation " << n << ": " << why;
    Edit_FailAllocation(0);
    Kill_Buffer(c);
  }
}

TEST(Allocation, BodyCapacities) {
  struct {
    int n, capacity;
  } cases[] = {{9, 10}, {10, 10}, {11, 18}, {18, 18}, {19, 26}};
  for (auto c : cases) {
    LineBody* body = Alloc_LineBody(c.n);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->capacity, c.capacity) << c.n;
    Free_LineBody(body);
  }
  EXPECT_EQ(Alloc_LineBody(0), &Edit_EmptyBody);
}

TEST(Allocation, DeletingEveryLineFreesEveryChunk) {
  PSEditBuffer* b = Buffer_New("*chunks");
  ASSERT_EQ(Insert_Lines(b, 0, 700), 700);
  Delete_Lines(b, 0, 700);
  for (auto* chunk : b->index) EXPECT_EQ(chunk, nullptr);
  ASSERT_EQ(Insert_Lines(b, 0, 1), 1);
  EXPECT_NE(b->index[0], nullptr);
  EXPECT_TRUE(Edit_CheckBuffer(b, nullptr));
  Kill_Buffer(b);
}

}  // namespace
