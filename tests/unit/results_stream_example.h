// The value stream of a small results set (198 bytes): two hit records of demo.exe, unit Main
// (Run with 3 samples at line 12 of Main.pas, called from Start; Idle with 1), one caller entry.
#pragma once

#include <string>

namespace quarvel {

// Bytes from hexadecimal pairs; blanks between pairs are skipped.
inline std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline const std::string kTwoRecords =
    Hex("02 00 02 00 02 00 02 00 01"
        "14 0E 00 00 00 54 50 72 6F 66 69 6C 69 6E 67 49 6E 66 6F"
        "02 00 02 03"
        "14 08 00 00 00 64 65 6D 6F 2E 65 78 65 14 04 00 00 00 4D 61 69 6E 14 03 00 00 00 52 75 6E"
        "14 08 00 00 00 4D 61 69 6E 2E 70 61 73 02 0C 02 01 00 10 40 00 03 00 00 00"
        "02 00 02 00 02 01"
        "14 08 00 00 00 64 65 6D 6F 2E 65 78 65 14 04 00 00 00 4D 61 69 6E 14 04 00 00 00 49 64 6C 65"
        "12 00 00 00 00 02 00 02 00"
        "00 02 04 01"
        "14 08 00 00 00 30 30 34 30 31 30 30 30"
        "14 08 00 00 00 64 65 6D 6F 2E 65 78 65 14 04 00 00 00 4D 61 69 6E 14 05 00 00 00 53 74 61 72 74"
        "14 08 00 00 00 4D 61 69 6E 2E 70 61 73 02 05 00");

}  // namespace quarvel
