// The Project page of the main window: what to profile and how. Its controls are members, made
// and bound in Create; their names are the ones the project file stores values under, and they
// are named components of the window that owns them (so that the window's tests and tools find
// them by name as well).
//
// The page knows nothing of runs, dialogs or debug information: what its buttons and edits ask
// for goes to the window through the On... handlers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/project_file.h"
#include "ui/toolkit/std_controls.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TMenu;

// What the page's controls look like and share with the rest of the window.
struct TProjectPageLook {
  HFONT Font = nullptr;
  HFONT BoldFont = nullptr;    // the "Sampling Options:" heading
  HBRUSH InfoBrush = nullptr;  // behind the debug-information hint
  HWND ToolTips = nullptr;     // the window's tool-tip control
  TMenu* EditMenu = nullptr;   // the standard pop-up menu of edits
};

class TProjectPage {
 public:
  TProjectPage();
  ~TProjectPage();
  TProjectPage(const TProjectPage&) = delete;
  TProjectPage& operator=(const TProjectPage&) = delete;

  // Makes the page's panel inside page (a child window filling it) and the controls on it, owned
  // as named components by owner. The start and stop groups are set up as their radio buttons
  // stand.
  void Create(TWindow& owner, HWND page, const TProjectPageLook& look);
  // Fills the page; the executable name, its hint and the parameters stretch with it.
  void Layout(int width, int height);
  // The panel all controls are on (disabled while a run goes on; dialog keys go through it).
  TWindow& Panel() const;

  // The values the controls hold; Version is left at the file format's own.
  TProjectValues Values() const;
  // Sets every control from values (spin values clamped to their bounds).
  void SetValues(const TProjectValues& values);
  // The processors present (bits 0 to 3 of a mask; 0 when the machine has one processor): the
  // affinity boxes of the others are disabled. gates: whether the CPU-usage gates can work.
  void SetMachine(uint64_t processors, bool gates);
  void SetHint(const std::string& text);
  // The kind of program named (32-bit or 64-bit), right of the hint.
  void SetProgramKind(const std::string& text);

  // The window's part in what the controls ask for.
  std::function<void()> OnProcessChanged;      // FEProcess edited
  std::function<void()> OnBrowseProcess;       // BBProcess
  std::function<void()> OnEditCustomPaths;     // BBCustomPaths
  std::function<void(TControl&)> OnEditPopup;  // an edit's pop-up menu is about to open

  TControl* FEProcess = nullptr;
  TControl* BBProcess = nullptr;
  TControl* STAppHint = nullptr;
  TControl* STProgramKind = nullptr;  // "32-bit program", "64-bit program"
  TControl* EDCmdLineParameters = nullptr;
  TSpinEdit* SESamplingFrequency = nullptr;
  TControl* RBSampleImmediate = nullptr;
  TControl* RBSampleAtApplicationStartup = nullptr;
  TControl* RBSampleDelayed = nullptr;
  TControl* RBStartSamplingonCommand = nullptr;
  TSpinEdit* SESamplingDelay = nullptr;
  TControl* RBSampleTillEnd = nullptr;
  TControl* RBSampleLimited = nullptr;
  TSpinEdit* SECollectLength = nullptr;
  TControl* CBAutoTerminate = nullptr;
  std::array<TControl*, 4> LACPU = {};
  std::array<TControl*, 4> CBAffSP = {};   // Quarvel's processors
  std::array<TControl*, 4> CBAffApp = {};  // the profiled application's
  TControl* CBUsePaths = nullptr;
  TControl* EDCustomPaths = nullptr;
  TControl* BBCustomPaths = nullptr;
  TControl* CBIncludeAppPath = nullptr;
  TControl* CBThreading = nullptr;
  TControl* CBIgnoreSystemCallers = nullptr;
  TControl* CBIgnoreApplicationIdle = nullptr;
  TControl* CBProcessCPUUsage = nullptr;
  TSpinEdit* SEProcessCPUUsage = nullptr;
  TControl* CBSystemCPUUsage = nullptr;
  TSpinEdit* SESytemCPUUsage = nullptr;
  TControl* EDMyCodeUnits = nullptr;

 private:
  class TPanel;
  TControl& AddControl(std::string name, const wchar_t* className, std::string_view text, DWORD style, int x, int y,
                       int w, int h, DWORD exStyle = 0);
  TSpinEdit& AddSpin(std::string name, int x, int y, int w, int min, int max, int step, int value);
  void AddTip(const TControl& control, const std::string& text);
  void WithEditMenu(TControl& edit);
  void StartGroupChanged();
  void StopGroupChanged();

  TWindow* owner_ = nullptr;
  TProjectPageLook look_;
  std::unique_ptr<TPanel> panel_;
  std::vector<std::unique_ptr<TControl>> controls_;
};

}  // namespace quarvel::ui
