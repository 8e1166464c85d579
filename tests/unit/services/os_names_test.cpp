/*
 * Checks WindowsName against a table of major, minor and build numbers, the NT flag and the
 * workstation flag. One version number can name either a workstation or a server release. For
 * version 10, the build alone separates 10 from 11 at 22000 and the server releases at 17763,
 * 20348 and 26100.
 */
#include "services/os_names.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(OsNames, Table) {
  struct Case {
    uint32_t Major, Minor, Build;
    bool Nt, Workstation;
    const char* Name;
  };
  const Case cases[] = {
      {3, 51, 1057, true, true, "NT 3.51"}, {3, 10, 528, true, false, "NT 3.51"}, {4, 0, 1381, true, true, "NT 4.0"},
      {4, 0, 950, false, true, "95"},       {4, 10, 2222, false, true, "98"},     {4, 90, 3000, false, true, "Me"},
      {5, 0, 2195, true, true, "2000"},     {5, 1, 2600, true, true, "XP"},       {5, 2, 3790, true, true, "XP64"},
      {5, 2, 3790, true, false, "2003"},    {6, 0, 6002, true, true, "Vista"},    {6, 0, 6002, true, false, "2008"},
      {6, 1, 7601, true, true, "7"},        {6, 1, 7601, true, false, "2008 R2"}, {6, 2, 9200, true, true, "8"},
      {6, 2, 9200, true, false, "2012"},    {6, 3, 9600, true, true, "8.1"},      {6, 3, 9600, true, false, "2012 R2"},
      {10, 0, 19045, true, true, "10"},     {10, 0, 21999, true, true, "10"},     {10, 0, 22000, true, true, "11"},
      {10, 0, 26100, true, true, "11"},     {10, 0, 10240, true, false, "2016"},  {10, 0, 14393, true, false, "2016"},
      {10, 0, 17762, true, false, "2016"},  {10, 0, 17763, true, false, "2019"},  {10, 0, 20347, true, false, "2019"},
      {10, 0, 20348, true, false, "2022"},  {10, 0, 26099, true, false, "2022"},  {10, 0, 26100, true, false, "2025"},
      {10, 0, 30000, true, false, "2025"},  {2, 0, 0, true, true, "???"},         {4, 1, 0, false, true, "???"},
      {5, 3, 0, true, true, "???"},         {6, 4, 9841, true, true, "???"},      {10, 1, 0, true, true, "???"},
      {11, 0, 30000, true, true, "???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsName(c.Major, c.Minor, c.Build, c.Nt, c.Workstation), c.Name)
        << c.Major << "." << c.Minor << " build " << c.Build << (c.Workstation ? " workstation" : " server");
  }
}

}  // namespace
}  // namespace quarvel
