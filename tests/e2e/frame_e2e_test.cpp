#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

TEST(Placeholder, Builds) { SUCCEED(); }
