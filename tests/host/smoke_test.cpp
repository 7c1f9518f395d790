/*
 * Builds against the bridge headers and pins ImageInformationText at 84 bytes.
 */
#include <gtest/gtest.h>

#include "host/bridges.h"

TEST(Build, HeadersCompile) { EXPECT_EQ(sizeof(ImageInformationText), 84u); }
