// Address resolution through TDebugInfo for each kind of source: TD32 (a generated image with
// 20,000 procedures and 200,000 lines in a ".tds" file), JDBG and MAP generated for the same
// program. Reports lookups per second, and the TD32 index against the list scans it replaces.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "debuginfo/bin_debug_generator.h"
#include "debuginfo/debug_info.h"
#include "debuginfo/pe_fixtures.h"
#include "debuginfo/pe_image.h"
#include "debuginfo/td32_info.h"

using namespace quarvel;

namespace {

constexpr int kUnits = 200;
constexpr int kProcsPerUnit = 100;  // 20,000 procedures
constexpr int kLinesPerProc = 10;   // 200,000 lines
// Each procedure is 64 bytes, so the code spans 200 × 100 × 64 = 1,280,000 bytes.
constexpr uint32_t kProcSize = 0x40;
constexpr int kLookups = 100000;

// Creates the file, replacing any earlier one, and writes all the bytes.
void Write(const std::string& path, const std::string& bytes) {
  TFileStream out(path, TFileMode::Create);
  out.WriteBuffer(bytes.data(), bytes.size());
}

std::string Td32() {
  fixtures::TTd32Writer w;
  std::vector<fixtures::TTd32Proc> procs;
  for (int u = 0; u < kUnits; ++u) {
    // Unit u starts at u × 6,400 bytes; unit 2 at 12,800.
    const uint32_t base = static_cast<uint32_t>(u) * kProcsPerUnit * kProcSize;
    const std::string unit = Format("Unit%03d", u);
    w.Modules.push_back({unit, {{1, base, kProcsPerUnit * kProcSize}}});
    fixtures::TTd32Source src{unit + ".pas", {{base, base + kProcsPerUnit * kProcSize}}, {{}}};
    for (int p = 0; p < kProcsPerUnit; ++p) {
      const uint32_t start = base + static_cast<uint32_t>(p) * kProcSize;
      procs.push_back({Format("@%s@Proc%03d", unit.c_str(), p), start, kProcSize});
      for (int l = 0; l < kLinesPerProc; ++l)
        src.Blocks[0].push_back({static_cast<uint32_t>(p * 20 + l + 1), start + static_cast<uint32_t>(l) * 6});
    }
    w.Sources.push_back(src);
  }
  // All 20,000 procedures go into a single symbol set.
  w.SymbolSets.push_back(procs);
  return w.Build();
}

// Writes a MAP text describing the same layout: one segment, one detailed entry per unit, every
// procedure as a public, and each procedure's ten lines on one row.
std::string Map() {
  std::string text = "\n Start         Length     Name                   Class\n";
  text += Format(" 0001:00000000 %08XH .text                   CODE\n\nDetailed map of segments\n\n",
                 kUnits * kProcsPerUnit * kProcSize);
  for (int u = 0; u < kUnits; ++u)
    text += Format(" 0001:%08X %08X C=CODE     S=.text    G=(none)   M=Unit%03d  ACBP=A9\n",
                   u * kProcsPerUnit * kProcSize, kProcsPerUnit * kProcSize, u);
  std::string publics;
  for (int u = 0; u < kUnits; ++u)
    for (int p = 0; p < kProcsPerUnit; ++p)
      publics += Format(" 0001:%08X       Unit%03d.Proc%03d\n", (u * kProcsPerUnit + p) * kProcSize, u, p);
  text += "\n  Address             Publics by Name\n\n" + publics;
  // The same publics list serves both sections, since it is already in address order.
  text += "\n  Address             Publics by Value\n\n" + publics + "\n";
  for (int u = 0; u < kUnits; ++u) {
    text += Format("Line numbers for Unit%03d(Unit%03d.pas) segment .text\n\n", u, u);
    for (int p = 0; p < kProcsPerUnit; ++p) {
      for (int l = 0; l < kLinesPerProc; ++l)
        text += Format(" %5d 0001:%08X", p * 20 + l + 1, (u * kProcsPerUnit + p) * kProcSize + l * 6);
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

template <typename F>
double Seconds(F&& f) {
  // Wall time on the steady clock, which never goes backwards.
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "quarvel-td32-bench";
  fs::create_directories(dir);
  const std::string exe = (dir / "Bench.exe").string();
  Write(exe, fixtures::TPeBuilder().Build());

  std::mt19937 random(1);
  std::vector<uint32_t> offsets(kLookups);
  // Offsets reach 0x100 bytes past the end of the code, so some lookups fall outside every
  // procedure.
  for (uint32_t& x : offsets) x = static_cast<uint32_t>(random() % (kUnits * kProcsPerUnit * kProcSize + 0x100));

  // Times the construction of TDebugInfo as the load and then the lookups; the line sum is printed
  // so the lookup results are used.
  auto resolve = [&](const char* what) {
    double setup = 0;
    std::unique_ptr<TDebugInfo> info;
    setup = Seconds([&] { info = std::make_unique<TDebugInfo>(exe); });
    int64_t lines = 0;
    double t = Seconds([&] {
      for (uint32_t x : offsets) lines += info->Locate(x).Line;
    });
    std::printf("%-5s source %-10s: load %7.1f ms, %10.0f lookups/s (line sum %lld)\n", what,
                DebugSourceName(info->Source()), setup * 1000, kLookups / t, static_cast<long long>(lines));
    return info;
  };

  // The .tds file is written first and removed after this block, so it is not beside the
  // executable during the JDBG and MAP runs.
  Write(ChangeFileExt(exe, ".tds"), Td32());
  {
    auto info = resolve("TD32");
    TPeBorTD32Image image;
    image.OpenImage(exe);
    const TTD32InfoScanner& s = *image.TD32Scanner();
    int64_t sum = 0;
    double indexed = Seconds([&] {
      for (uint32_t x : offsets) sum += s.ProcIndexAt(x) + s.LineIndexAt(x) + s.ModuleIndexAt(x);
    });
    // Only 2,000 offsets go through the list scans; both rates are per lookup, so they compare
    // directly.
    const int scanned = 2000;  // the scans are slow; time a part and scale
    double linear = Seconds([&] {
      for (int i = 0; i < scanned; ++i)
        sum += s.LinearProcIndexAt(offsets[i]) + s.LinearLineIndexAt(offsets[i]) + s.LinearModuleIndexAt(offsets[i]);
    });
    double indexedRate = kLookups / indexed, linearRate = scanned / linear;
    std::printf("TD32 index %.0f lookups/s, list scan %.0f lookups/s: %.0fx (%lld)\n", indexedRate, linearRate,
                indexedRate / linearRate, static_cast<long long>(sum));
  }
  fs::remove(ChangeFileExt(exe, ".tds"));

  Write(ChangeFileExt(exe, ".map"), Map());
  {
    // The generator reads the MAP written just above; the JDBG is written beside the executable.
    TBinDebugGenerator generator(ChangeFileExt(exe, ".map"));
    Write(ChangeFileExt(exe, ".jdbg"), std::string(generator.Data().begin(), generator.Data().end()));
  }
  // The .map file is still present here as well; the printed source name shows which one was used.
  resolve("JDBG");
  fs::remove(ChangeFileExt(exe, ".jdbg"));
  // Only the .map file is left beside the executable now.
  resolve("MAP");
  fs::remove_all(dir);
  return 0;
}
