// No C++ exception leaves an export: one thrown inside (through the guard's test hook) comes back
// as the export's failure value, and the cache is usable afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "tns.h"

namespace {

std::string g_reached;

void ThrowBadAlloc(const char* exportName) {
  g_reached = exportName;
  throw std::bad_alloc();
}

struct ProbeScope {
  ProbeScope() { tns::g_exportProbe = ThrowBadAlloc; }
  ~ProbeScope() { tns::g_exportProbe = nullptr; }
};

struct Case {
  const char* name;
  std::function<bool()> failed;  // calls the export, true when it gave its failure value
};

TEST(ExportGuard, AnExceptionInsideEveryExportIsItsFailureValue) {
  char buffer[64] = "x";
  char* texts[4];
  const Case cases[] = {
      {"TNSearch", [] { return TNSearch("tfm", "cmr10") == nullptr; }},
      {"TNSNewFile", [] { return TNSNewFile("/tmp/guard/new.tfm") == 0; }},
      {"TNSFind", [] { return std::string(TNSFind("tfm:cmr10")) == "[Invalid request format]"; }},
      {"TNSValue", [] { return TNSValue("Common", "SELFAUTOPARENT") == nullptr; }},
      {"TNSetValue", [] { return TNSetValue("Guard", "Key", "Value") == 0; }},
      {"TNSVar", [] { return TNSVar("SELFAUTOPARENT") == nullptr; }},
      {"TNSReady", [] { return TNSReady("guard") == 0; }},
      {"TNSMessage", [] { return TNSMessage("guard", "text", 1) == 0; }},
      {"TNSGetMessages", [&] { return TNSGetMessages(texts, 4) == 0; }},
      {"RegisterFrame", [] { return RegisterFrame("GuardFrame", 7) == 0; }},
      {"FindFrame", [] { return FindFrame("GuardFrame") == 0; }},
      {"FrameList", [&] { return FrameList(buffer, sizeof buffer) == 0; }},
      {"TNSAddToPool", [] { return TNSAddToPool("guard") == 0; }},
      {"TNSClearPool", [] { TNSClearPool(); return true; }},
      {"TNSToolAttach", [] { return TNSToolAttach("/nowhere/bin/libParvex.so", "/nowhere/bin/x") == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_reached.clear();
    bool failed;
    {
      ProbeScope probe;
      failed = c.failed();
    }
    EXPECT_EQ(g_reached, c.name) << "the export does not run through the guard";
    EXPECT_TRUE(failed);
  }
  // Nothing was left locked or half-done: the exports work again.
  EXPECT_EQ(TNSMessage("guard", "after", 1), 1);
  EXPECT_EQ(TNSReady("unit"), 1);
  EXPECT_NE(TNSValue("Common", "SELFAUTOPARENT"), nullptr);
}

}  // namespace
