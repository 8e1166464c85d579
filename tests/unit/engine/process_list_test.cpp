#include "engine/process_list.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// The 64-bit build attaches to processes of both kinds; the 32-bit one refuses 64-bit processes and
// says why in the list.
TEST(ProcessList, WhatEachBuildCanAttachTo) {
  const TProcessRow process32{1, "a.exe", "", false}, process64{2, "b.exe", "", true};
  EXPECT_TRUE(CanProfile(process32, false));
  EXPECT_TRUE(CanProfile(process32, true));
  EXPECT_FALSE(CanProfile(process64, false));
  EXPECT_TRUE(CanProfile(process64, true));
  EXPECT_STREQ(ProcessKindText(process32, true), "32-bit");
  EXPECT_STREQ(ProcessKindText(process64, true), "64-bit");
  EXPECT_STREQ(ProcessKindText(process64, false), k64BitProcessReason);
}

}  // namespace
}  // namespace quarvel
