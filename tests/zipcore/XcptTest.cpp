#include <gtest/gtest.h>

#include "zip/ZKXcpt.h"

TEST(ZKXcpt, Placeholder) { EXPECT_EQ(ZKErrUnit(185193630), 22); }
