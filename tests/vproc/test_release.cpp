#include <gtest/gtest.h>
TEST(Dummy, Sizes) {}
