// placeholder
#include <gtest/gtest.h>
TEST(Corvane, Placeholder) {}
