// The name of a Windows version as the crash report shows it ("Windows " followed by the name),
// from the real version numbers (major, minor, build), the platform (NT or the 95 family) and the
// product type (workstation or server).
//
// Up to Vista and Server 2008 the names are the historical ones ("NT 3.51", "95", "XP64", ...).
// Later versions: 6.1 "7" / "2008 R2", 6.2 "8" / "2012", 6.3 "8.1" / "2012 R2"; 10.0 workstation
// "10", or "11" from build 22000; 10.0 server by build: "2016" below 17763 (including the early
// previews below 14393), "2019" from 17763, "2022" from 20348, "2025" from 26100. Any other
// version is "???".
#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

std::string WindowsName(uint32_t major, uint32_t minor, uint32_t build, bool ntPlatform, bool workstation);

}  // namespace quarvel
