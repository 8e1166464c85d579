// How responsive the main window stays during a 1000/s run. Another thread posts a message to the
// window every 5 ms, stamped with the time it was posted; the window records how long each took to
// be handled. Reference: the same with the window idle in its message loop. Reported: median and
// p99 of both and their ratios, and the user-interface thread's CPU milliseconds (debug loop,
// message pumping and progress display; the samples themselves are taken on the timer's thread)
// per 1,000 samples of the run. Run under Wine with a display:
//   scripts/wine-run.sh build/windows/bench/wine/window_latency_bench.exe [RUN_MS]
#include <windows.h>
// The system's headers that need <windows.h> first.
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ui/main_form.h"

namespace {

constexpr UINT kStampMessage = WM_APP + 0x50;
constexpr UINT_PTR kSubclassId = 0xB0B;

LARGE_INTEGER g_frequency;
std::vector<double>* g_latencies = nullptr;

double NowMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
}

std::atomic<double> g_postedAt[1 << 16];
quarvel::ui::TMainForm* g_form = nullptr;
bool g_whileSampling = false;  // count only messages handled while the run samples
double g_worstAfterSampling = 0;
double g_runStart = 0;
std::vector<double> g_steady;  // posted after the run's first second (target start-up, DLL loads)

LRESULT CALLBACK Stamp(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == kStampMessage) {
    const double latency = NowMs() - g_postedAt[wp & 0xFFFF].load();
    const quarvel::TProfiler* running = g_form->RunningProfiler();
    if (g_whileSampling && !(running && running->IsSampling())) {
      // Start-up, or the end of the run (closing the target, aggregation, the results page).
      g_worstAfterSampling = std::max(g_worstAfterSampling, latency);
      return 0;
    }
    if (g_latencies) g_latencies->push_back(latency);
    if (g_whileSampling && g_postedAt[wp & 0xFFFF].load() - g_runStart > 1000) g_steady.push_back(latency);
    if (g_whileSampling && latency > 50 && std::getenv("QUARVEL_BENCH_TRACE"))
      std::printf("  %.0f ms late, posted at %.0f ms\n", latency, g_postedAt[wp & 0xFFFF].load() - g_runStart);
    return 0;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// Posts stamped messages every 5 ms until `stop`.
void Poster(HWND window, const std::atomic<bool>& stop) {
  for (WPARAM i = 0; !stop; ++i) {
    g_postedAt[i & 0xFFFF] = NowMs();
    PostMessageW(window, kStampMessage, i, 0);
    Sleep(5);
  }
}

struct TFigures {
  double Median = 0, P99 = 0;
  size_t Count = 0;
};

TFigures Summarise(std::vector<double> values) {
  TFigures f;
  f.Count = values.size();
  if (values.empty()) return f;
  std::sort(values.begin(), values.end());
  f.Median = values[values.size() / 2];
  f.P99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  return f;
}

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto value = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(value(kernel) + value(user)) / 10000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runMs = argc > 1 ? std::atoi(argv[1]) : 8000;
  QueryPerformanceFrequency(&g_frequency);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  quarvel::ui::TMainForm form;
  form.QuitOnDestroy = false;
  form.ShowFirst();
  g_form = &form;
  SetWindowSubclass(form.Handle(), Stamp, kSubclassId, 0);

  // Idle: the window's loop only.
  std::vector<double> idle;
  g_latencies = &idle;
  std::atomic<bool> stop{false};
  std::thread idlePoster(Poster, form.Handle(), std::cref(stop));
  quarvel::ui::PumpMessagesUntil([] { return false; }, static_cast<DWORD>(std::min(runMs, 4000)));
  stop = true;
  idlePoster.join();
  quarvel::ui::PumpPendingMessages();

  // A run of busy_target at 1000 samples per second.
  std::vector<double> running;
  g_latencies = &running;
  form.Control("FEProcess").SetText(std::string(QUARVEL_TARGETS_DIR) + "\\busy_target.exe");
  form.Control("EDCmdLineParameters").SetText(std::to_string(runMs));
  form.Control("RBSampleImmediate").SetChecked(true);
  stop = false;
  g_whileSampling = true;
  g_runStart = NowMs();
  std::thread runPoster(Poster, form.Handle(), std::cref(stop));
  const double cpuBefore = ThreadCpuMs();
  form.ExecuteStart();
  const double cpuMs = ThreadCpuMs() - cpuBefore;
  stop = true;
  runPoster.join();
  g_latencies = nullptr;

  auto* page = dynamic_cast<quarvel::ui::TResultsPage*>(form.ActiveContent());
  const int samples = page ? page->Data().TotalProfilingSamples : 0;
  const TFigures a = Summarise(idle), b = Summarise(running), c = Summarise(g_steady);
  std::printf("message latency (ms)   median     p99   messages\n");
  std::printf("idle window          %7.3f %7.3f   %zu\n", a.Median, a.P99, a.Count);
  std::printf("during a 1000/s run  %7.3f %7.3f   %zu\n", b.Median, b.P99, b.Count);
  std::printf("after the first second%7.3f %7.3f   %zu\n", c.Median, c.P99, c.Count);
  std::printf("ratio run/idle       %7.2f %7.2f\n", a.Median > 0 ? b.Median / a.Median : 0.0,
              a.P99 > 0 ? b.P99 / a.P99 : 0.0);
  std::printf("ratio steady/idle    %7.2f %7.2f\n", a.Median > 0 ? c.Median / a.Median : 0.0,
              a.P99 > 0 ? c.P99 / a.P99 : 0.0);
  std::printf("longest wait outside sampling (start-up, end of run, aggregation): %.0f ms\n", g_worstAfterSampling);
  std::printf("samples %d; UI thread CPU %.0f ms (whole run incl. aggregation), %.1f ms per 1,000 samples\n", samples,
              cpuMs, samples > 0 ? cpuMs * 1000.0 / samples : 0.0);
  RemoveWindowSubclass(form.Handle(), Stamp, kSubclassId);
  return 0;
}
