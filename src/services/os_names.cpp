#include "services/os_names.h"

namespace quarvel {

std::string WindowsName(uint32_t major, uint32_t minor, uint32_t build, bool ntPlatform, bool workstation) {
  if (major == 3) return "NT 3.51";
  if (major == 4) {
    if (minor == 0) return ntPlatform ? "NT 4.0" : "95";
    if (minor == 10) return "98";
    if (minor == 90) return "Me";
    return "???";
  }
  if (major == 5) {
    if (minor == 0) return "2000";
    if (minor == 1) return "XP";
    if (minor == 2) return workstation ? "XP64" : "2003";
    return "???";
  }
  if (major == 6) {
    switch (minor) {
      case 0:
        return workstation ? "Vista" : "2008";
      case 1:
        return workstation ? "7" : "2008 R2";
      case 2:
        return workstation ? "8" : "2012";
      case 3:
        return workstation ? "8.1" : "2012 R2";
      default:
        return "???";
    }
  }
  if (major == 10 && minor == 0) {
    // For 10.0 the build decides, and the server thresholds are tested from the highest down.
    // Example: build 19045 gives "10" on a workstation and "2019" on a server.
    if (workstation) return build >= 22000 ? "11" : "10";
    if (build >= 26100) return "2025";
    if (build >= 20348) return "2022";
    if (build >= 17763) return "2019";
    return "2016";
  }
  return "???";
}

}  // namespace quarvel
