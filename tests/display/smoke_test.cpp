/*
 * Checks that the display library links, using a call without a window.
 */
#include <gtest/gtest.h>
#include "velk/display.h"
TEST(Smoke, Builds) { EXPECT_EQ(DisplayStyleName(nullptr), nullptr); }
