/*
 * Builds and runs the project settings page: a panel of labels, edits, spin edits, radio groups,
 * check boxes and combo boxes placed at fixed design positions, whose state is read and written as
 * a whole through TProjectValues. Create must run first: it makes the panel, keeps each control in
 * controls_ with raw pointers in the named members, and wires events to the optional callbacks
 * OnProcessChanged, OnBrowseProcess, OnEditCustomPaths and OnEditPopup. Layout only stretches the
 * top rows to the page width. StartGroupChanged and StopGroupChanged enable the delay spin edit,
 * the length spin edit and the auto-terminate box only when the radio choice that uses them is
 * checked.
 */
#include "ui/project_page.h"

#include <commctrl.h>

#include <algorithm>

#include "base/strings.h"
#include "engine/session_settings.h"
#include "ui/model/source_paths.h"
#include "ui/toolkit/image_list.h"

namespace quarvel::ui {

namespace {

// Design sizes at 96 DPI.
constexpr int kMargin = 8;
// Width of the browse button; Layout gives the process edit the row width less this and 2 more
// pixels.
constexpr int kBrowseWidth = 24;

}  // namespace

// The panel all controls are on, painting the hint in tool-tip colours.
class TProjectPage::TPanel : public TWindow {
 public:
  using TWindow::TWindow;
  // Handle of the hint static, set once STAppHint exists; while it is null no control matches.
  HWND Hint = nullptr;
  // Taken from the page's look and returned as it is; the panel does not create it.
  HBRUSH InfoBrush = nullptr;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
      HDC dc = reinterpret_cast<HDC>(wp);
      // For these messages lp is the handle of the control asking for colours.
      if (reinterpret_cast<HWND>(lp) == Hint && Hint) {
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        SetBkColor(dc, GetSysColor(COLOR_INFOBK));
        return reinterpret_cast<LRESULT>(InfoBrush);
      }
      // Labels, check boxes and radio buttons on the panel's own colour.
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return TWindow::WndProc(msg, wp, lp);
  }
};

TProjectPage::TProjectPage() = default;
TProjectPage::~TProjectPage() = default;

TWindow& TProjectPage::Panel() const { return *panel_; }

TControl& TProjectPage::AddControl(std::string name, const wchar_t* className, std::string_view text, DWORD style,
                                   int x, int y, int w, int h, DWORD exStyle) {
  // controls_ owns each control; the returned reference stays valid when the vector grows, because
  // the control itself lives on the heap.
  auto control = std::make_unique<TControl>(std::move(name));
  control->CreateControl(panel_->Handle(), className, text, style, x, y, w, h, exStyle);
  control->SetFont(look_.Font);
  control->SetOwner(owner_);
  controls_.push_back(std::move(control));
  return *controls_.back();
}

TSpinEdit& TProjectPage::AddSpin(std::string name, int x, int y, int w, int min, int max, int step, int value) {
  auto spin = std::make_unique<TSpinEdit>(std::move(name));
  // Spin edits have a fixed height of 21.
  spin->CreateSpin(panel_->Handle(), x, y, w, 21, min, max, step, value);
  spin->SetFont(look_.Font);
  spin->SetOwner(owner_);
  WithEditMenu(*spin);
  // The reference is taken before the move, which leaves spin empty.
  TSpinEdit& result = *spin;
  controls_.push_back(std::move(spin));
  return result;
}

void TProjectPage::WithEditMenu(TControl& edit) {
  // Every edit shares the look's edit menu; OnEditPopup, when set, gets the control the menu opens
  // on.
  edit.PopupMenu = look_.EditMenu;
  edit.OnPopupMenu = [this](TControl& c) {
    if (OnEditPopup) OnEditPopup(c);
  };
}

void TProjectPage::AddTip(const TControl& control, const std::string& text) {
  std::wstring wide = Widen(text);
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // TTF_IDISHWND keys the tool by the control's window, and TTF_SUBCLASS lets the tooltip watch
  // that window's mouse messages itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(control.Handle());
  tool.uId = reinterpret_cast<UINT_PTR>(control.Handle());
  tool.lpszText = wide.data();
  SendMessageW(look_.ToolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TProjectPage::Create(TWindow& owner, HWND page, const TProjectPageLook& look) {
  // Stored first, because every AddControl and AddSpin call below reads owner_ and look_.
  owner_ = &owner;
  look_ = look;
  panel_ = std::make_unique<TPanel>("PAProject");
  TCreateArgs args;
  args.Parent = page;
  // Not clipping its children: group boxes do not paint their inside, the panel does.
  args.Style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  args.ExStyle = WS_EX_CONTROLPARENT;
  args.X = args.Y = 0;
  // A placeholder size; Layout sets the real bounds.
  args.Width = args.Height = 10;
  panel_->Create(args);
  panel_->InfoBrush = look.InfoBrush;

  // WS_GROUP starts a new group for keyboard navigation, and for auto radio buttons it ends the
  // previous radio group.
  constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
  constexpr DWORD kCheck = WS_TABSTOP | BS_AUTOCHECKBOX;
  constexpr DWORD kRadio = WS_TABSTOP | BS_AUTORADIOBUTTON;
  constexpr DWORD kGroup = BS_GROUPBOX;
  constexpr DWORD kList = WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;

  AddControl("LAProcess", L"STATIC", "Application Name:", 0, kMargin, 8, 200, 14);
  TControl& process =
      *(FEProcess = &AddControl("FEProcess", L"EDIT", "", kEdit | WS_GROUP, kMargin, 24, 400, 21, WS_EX_CLIENTEDGE));
  process.OnChange = [this](TControl&) {
    if (OnProcessChanged) OnProcessChanged();
  };
  WithEditMenu(process);
  AddTip(process, "Application executable filename");
  TControl& browse =
      *(BBProcess = &AddControl("BBProcess", L"BUTTON", "", WS_TABSTOP | BS_ICON, 420, 24, kBrowseWidth, 21));
  // A null icon, for example when the image is not found, leaves the button without a glyph.
  if (HICON glyph = ImageList_GetIcon(ProgramImages().Handle(), ProgramImages().IndexOf("sb_std_open"), ILD_NORMAL))
    SendMessageW(browse.Handle(), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(glyph));
  browse.OnClick = [this](TControl&) {
    if (OnBrowseProcess) OnBrowseProcess();
  };
  AddTip(browse, "Application executable filename");
  STAppHint =
      &AddControl("STAppHint", L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE, kMargin, 49, 400, 18);
  // Lets the panel pick out this static and paint it in tool-tip colours.
  panel_->Hint = STAppHint->Handle();
  STProgramKind =
      &AddControl("STProgramKind", L"STATIC", "", SS_RIGHT | SS_NOPREFIX | SS_CENTERIMAGE, 420 - 300, 49, 300, 18);
  AddControl("LAParameters", L"STATIC", "Parameters :", 0, kMargin, 73, 200, 14);
  EDCmdLineParameters =
      &AddControl("EDCmdLineParameters", L"EDIT", "", kEdit | WS_GROUP, kMargin, 89, 400, 21, WS_EX_CLIENTEDGE);
  WithEditMenu(*EDCmdLineParameters);
  AddTip(*EDCmdLineParameters, "Command-line parameters to pass to the application");
  AddControl("LASamplingOptions", L"STATIC", "Sampling Options:", 0, kMargin, 120, 200, 16).SetFont(look_.BoldFont);

  // Left column: rate, start, stop, affinities.
  AddControl("GBRate", L"BUTTON", "Sampling Rate", kGroup, kMargin, 138, 280, 46);
  // Between kMinFrequency and kMaxFrequency, in steps of 100, starting at 1000.
  SESamplingFrequency = &AddSpin("SESamplingFrequency", 18, 155, 70, kMinFrequency, kMaxFrequency, 100, 1000);
  AddControl("LASamplesPerSecond", L"STATIC", "samples per second", 0, 94, 159, 150, 14);

  AddControl("GBStart", L"BUTTON", "Start", kGroup, kMargin, 188, 280, 110);
  const std::string delayTip = "Start collecting sampling information after the specified delay";
  // WS_GROUP on the first of the four start radios makes them one group; the stop radios start the
  // next.
  TControl& immediate = *(RBSampleImmediate = &AddControl("RBSampleImmediate", L"BUTTON", "Start sampling immediately",
                                                          kRadio | WS_GROUP, 18, 205, 262, 18));
  AddTip(immediate,
         "Collect sampling information immediately after process creation,\r\nthis may include DLL loading and process "
         "initialization overhead");
  TControl& atStartup = *(RBSampleAtApplicationStartup =
                              &AddControl("RBSampleAtApplicationStartup", L"BUTTON",
                                          "Start sampling when application has started", kRadio, 18, 225, 262, 18));
  AddTip(atStartup,
         "Collect sampling information only when the application starts,\r\nafter the DLL loading and process "
         "initialization phase");
  TControl& delayed =
      *(RBSampleDelayed = &AddControl("RBSampleDelayed", L"BUTTON", "Start sampling after", kRadio, 18, 247, 120, 18));
  AddTip(delayed, delayTip);
  TControl& onCommand =
      *(RBStartSamplingonCommand = &AddControl("RBStartSamplingonCommand", L"BUTTON", "Start sampling on command only",
                                               kRadio, 18, 270, 262, 18));
  AddTip(onCommand,
         "Collect samples on command only\r\n(manually by unpausing in the interface, programmatically with "
         "OutputDebugString)");
  TSpinEdit& delay = *(SESamplingDelay = &AddSpin("SESamplingDelay", 140, 246, 70, 0, kMaxStartDelay, 1, 0));
  AddTip(delay, delayTip);
  AddControl("LADelaySeconds", L"STATIC", "seconds", 0, 216, 250, 60, 14);
  // Immediate is the default; clicking any start radio re-runs StartGroupChanged.
  immediate.SetChecked(true);
  for (TControl* radio : {&immediate, &atStartup, &delayed, &onCommand})
    radio->OnClick = [this](TControl&) { StartGroupChanged(); };

  AddControl("GBStop", L"BUTTON", "Stop", kGroup, kMargin, 302, 280, 92);
  // WS_GROUP here closes the start group and opens the stop group.
  TControl& tillEnd =
      *(RBSampleTillEnd = &AddControl("RBSampleTillEnd", L"BUTTON", "Stop sampling when application terminates",
                                      kRadio | WS_GROUP, 18, 319, 262, 18));
  AddTip(tillEnd,
         "This is the default behaviour.\r\nSampled application should terminate itself or be terminated manually.");
  TControl& limited =
      *(RBSampleLimited = &AddControl("RBSampleLimited", L"BUTTON", "Collect samples for", kRadio, 18, 342, 120, 18));
  AddTip(limited,
         "Collect samples only for a set amount of time.\r\nThis time is counted from the first time sampling is "
         "enabled, regardless of wether sampling is turned off manually or programatically.");
  TSpinEdit& length = *(SECollectLength = &AddSpin("SECollectLength", 140, 341, 70, 1, kMaxSampleDuration, 1, 10));
  AddTip(length, "Collect samples only for a set amount of time.");
  AddControl("LALengthSeconds", L"STATIC", "seconds", 0, 216, 345, 60, 14);
  // WS_GROUP keeps this check box out of the stop radio group.
  CBAutoTerminate = &AddControl("CBAutoTerminate", L"BUTTON", "Terminate application automatically", kCheck | WS_GROUP,
                                34, 366, 240, 18);
  tillEnd.SetChecked(true);
  for (TControl* radio : {&tillEnd, &limited}) radio->OnClick = [this](TControl&) { StopGroupChanged(); };

  AddControl("GBAffinities", L"BUTTON", "Process Affinities", kGroup, kMargin, 398, 280, 86);
  for (int i = 0; i < 4; ++i)
    LACPU[static_cast<size_t>(i)] = &AddControl("LACPU" + std::to_string(i), L"STATIC", "CPU" + std::to_string(i),
                                                SS_CENTER, 132 + i * 38, 414, 36, 14);
  AddControl("LAAffQuarvel", L"STATIC", "Quarvel", 0, 18, 434, 110, 14);
  AddControl("LAAffApp", L"STATIC", "Profiled Application", 0, 18, 457, 110, 14);
  for (int i = 0; i < 4; ++i) {
    // WS_GROUP on the first box of each row; every box starts checked.
    CBAffSP[static_cast<size_t>(i)] = &AddControl("CBAffSP" + std::to_string(i), L"BUTTON", "",
                                                  kCheck | (i == 0 ? WS_GROUP : 0), 143 + i * 38, 432, 16, 18);
    CBAffSP[static_cast<size_t>(i)]->SetChecked(true);
  }
  for (int i = 0; i < 4; ++i) {
    CBAffApp[static_cast<size_t>(i)] = &AddControl("CBAffApp" + std::to_string(i), L"BUTTON", "",
                                                   kCheck | (i == 0 ? WS_GROUP : 0), 143 + i * 38, 455, 16, 18);
    CBAffApp[static_cast<size_t>(i)]->SetChecked(true);
  }

  // Right column: source paths, gathering mode, CPU gates.
  constexpr int kRight = 296;
  AddControl("GBPaths", L"BUTTON", "Source Files", kGroup, kRight, 138, 283, 130);
  AddControl("LAUsePaths", L"STATIC", "Standard Source Files Search Paths:", 0, kRight + 10, 155, 263, 14);
  TControl& usePaths =
      *(CBUsePaths = &AddControl("CBUsePaths", WC_COMBOBOXW, "", kList | WS_GROUP, kRight + 10, 170, 263, 200));
  std::vector<std::string> installations;
  // The combo items are the ItemText of each installation in order; Values stores the chosen
  // index, so that order must match kDelphiInstallations.
  for (const TDelphiInstallation& installation : kDelphiInstallations) installations.push_back(installation.ItemText);
  usePaths.SetItems(installations);
  usePaths.SetItemIndex(0);
  AddControl("LACustomPaths", L"STATIC", "Custom Source Files Search Paths:", 0, kRight + 10, 197, 263, 14);
  EDCustomPaths =
      &AddControl("EDCustomPaths", L"EDIT", "", kEdit | WS_GROUP, kRight + 10, 212, 237, 21, WS_EX_CLIENTEDGE);
  WithEditMenu(*EDCustomPaths);
  TControl& pathsButton =
      *(BBCustomPaths = &AddControl("BBCustomPaths", L"BUTTON", "", WS_TABSTOP | BS_ICON, kRight + 249, 212, 24, 21));
  pathsButton.OnClick = [this](TControl&) {
    if (OnEditCustomPaths) OnEditCustomPaths();
  };
  // The same icon loading as the browse button, with another image name.
  if (HICON glyph = ImageList_GetIcon(ProgramImages().Handle(), ProgramImages().IndexOf("Sb_Std_Tree"), ILD_NORMAL))
    SendMessageW(pathsButton.Handle(), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(glyph));
  CBIncludeAppPath = &AddControl("CBIncludeAppPath", L"BUTTON", "Include Application's path and sub-directories",
                                 kCheck | WS_GROUP, kRight + 10, 241, 263, 18);
  CBIncludeAppPath->SetChecked(true);

  AddControl("GBGathering", L"BUTTON", "Samples Gathering", kGroup, kRight, 272, 283, 122);
  AddControl("LAThreading", L"STATIC", "Samples Gathering Mode:", 0, kRight + 10, 289, 263, 14);
  TControl& threading =
      *(CBThreading = &AddControl("CBThreading", WC_COMBOBOXW, "", kList | WS_GROUP, kRight + 10, 304, 263, 200));
  // Index 0 is single-threaded gathering, the default.
  threading.SetItems({"Single-Threaded Samples Gathering", "Monte-Carlo Samples Gathering"});
  threading.SetItemIndex(0);
  CBIgnoreSystemCallers = &AddControl("CBIgnoreSystemCallers", L"BUTTON", "Ignore System.pas callers",
                                      kCheck | WS_GROUP, kRight + 10, 336, 263, 18);
  AddTip(*CBIgnoreSystemCallers, "If set trace callbacks to System.pas will be ignored");
  CBIgnoreApplicationIdle = &AddControl("CBIgnoreApplicationIdle", L"BUTTON", "Ignore TApplication.Idle OS time",
                                        kCheck, kRight + 10, 360, 263, 18);
  AddTip(*CBIgnoreApplicationIdle,
         "If set samples happening in OS DLLs invoked from TApplication.Idle\r\nwill be ignored. This will typically "
         "eliminate from the sampling all \r\nthe samples taken when the application is just waiting for user input.");

  AddControl("GBCPUUsage", L"BUTTON", "Collect samples only when...", kGroup, kRight, 398, 283, 86);
  CBProcessCPUUsage = &AddControl("CBProcessCPUUsage", L"BUTTON", "Process CPU usage above", kCheck | WS_GROUP,
                                  kRight + 10, 420, 180, 18);
  SEProcessCPUUsage = &AddSpin("SEProcessCPUUsage", kRight + 196, 418, 56, 0, kMaxCPUThreshold, 1, 25);
  AddControl("LAProcessPercent", L"STATIC", "%", 0, kRight + 257, 422, 16, 14);
  CBSystemCPUUsage = &AddControl("CBSystemCPUUsage", L"BUTTON", "System CPU usage above", kCheck | WS_GROUP,
                                 kRight + 10, 451, 180, 18);
  SESytemCPUUsage = &AddSpin("SESytemCPUUsage", kRight + 196, 449, 56, 0, kMaxCPUThreshold, 1, 50);
  AddControl("LASystemPercent", L"STATIC", "%", 0, kRight + 257, 453, 16, 14);

  // Below both columns: which units are the user's own code, for the results' "my code" views.
  AddControl("LAMyCodeUnits", L"STATIC", "My code units (patterns, -pattern for units that are not):", 0, kMargin, 494,
             400, 14);
  EDMyCodeUnits = &AddControl("EDMyCodeUnits", L"EDIT", "", kEdit | WS_GROUP, kMargin, 510, 400, 21, WS_EX_CLIENTEDGE);
  WithEditMenu(*EDMyCodeUnits);
  AddTip(*EDMyCodeUnits,
         "Unit names, with * and ?, separated by semicolons: the units counted as your own code\r\nin the "
         "results' \"My code\" views. A pattern that begins with - names units that are not.");

  // Brings the enabled states in line with the defaults: delay, length and auto-terminate all
  // start disabled.
  StartGroupChanged();
  StopGroupChanged();
}

void TProjectPage::Layout(int width, int height) {
  if (!panel_) return;
  panel_->SetBounds(0, 0, width, height);
  const int margin = ScalePx(kMargin);
  // Example at 96 DPI with width 600: edit is 584, the process edit is 558 wide and the browse
  // button sits at x = 8 + 584 - 24 = 568; a very narrow page still gets at least 100 scaled
  // pixels.
  const int edit = std::max(ScalePx(100), width - margin - margin);
  auto place = [](TControl& c, int x, int w) {
    RECT r;
    GetWindowRect(c.Handle(), &r);
    // The control's rectangle is mapped from screen to parent coordinates, so only x and width
    // change while its top and height stay.
    MapWindowPoints(nullptr, GetParent(c.Handle()), reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(c.Handle(), nullptr, x, r.top, w, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(*FEProcess, margin, edit - ScalePx(kBrowseWidth + 2));
  place(*BBProcess, margin + edit - ScalePx(kBrowseWidth), ScalePx(kBrowseWidth));
  // The kind of program takes the right of the hint's row, as wide as its text needs.
  int kindWidth = 0;
  if (const std::string kind = STProgramKind->Text(); !kind.empty()) {
    // Measured with the static's own font, selected into its device context and restored before
    // release.
    HDC dc = GetDC(STProgramKind->Handle());
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(STProgramKind->Handle(), WM_GETFONT, 0, 0)));
    const std::wstring text = Widen(kind);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(STProgramKind->Handle(), dc);
    // Text 120 pixels wide with edit 584 gives min(124, 292) = 124; the kind never takes more than
    // half the row.
    kindWidth = std::min(static_cast<int>(size.cx) + ScalePx(4), edit / 2);
  }
  // With no kind text, kindWidth stays 0 and the hint takes the whole row.
  place(*STAppHint, margin, edit - kindWidth);
  place(*STProgramKind, margin + edit - kindWidth, kindWidth);
  place(*EDCmdLineParameters, margin, edit);
  place(*EDMyCodeUnits, margin, edit);
}

TProjectValues TProjectPage::Values() const {
  TProjectValues v;
  v.FEProcess = FEProcess->Text();
  v.EDCmdLineParameters = EDCmdLineParameters->Text();
  v.SESamplingFrequency = SESamplingFrequency->Value();
  v.RBSampleImmediate = RBSampleImmediate->Checked();
  v.RBSampleAtApplicationStartup = RBSampleAtApplicationStartup->Checked();
  v.RBSampleDelayed = RBSampleDelayed->Checked();
  v.RBStartSamplingonCommand = RBStartSamplingonCommand->Checked();
  v.SESamplingDelay = SESamplingDelay->Value();
  v.RBSampleTillEnd = RBSampleTillEnd->Checked();
  v.RBSampleLimited = RBSampleLimited->Checked();
  v.SECollectLength = SECollectLength->Value();
  v.CBAutoTerminate = CBAutoTerminate->Checked();
  v.CBUsePaths = CBUsePaths->ItemIndex();
  v.EDCustomPaths = EDCustomPaths->Text();
  v.CBIncludeAppPath = CBIncludeAppPath->Checked();
  v.CBThreading = CBThreading->ItemIndex();
  v.CBIgnoreSystemCallers = CBIgnoreSystemCallers->Checked();
  v.CBIgnoreApplicationIdle = CBIgnoreApplicationIdle->Checked();
  v.QuarvelAffinity = v.ApplicationAffinity = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Bit i is set when box i is checked: boxes 0 and 2 give 5.
    if (CBAffSP[i]->Checked()) v.QuarvelAffinity |= 1u << i;
    if (CBAffApp[i]->Checked()) v.ApplicationAffinity |= 1u << i;
  }
  v.CBProcessCPUUsage = CBProcessCPUUsage->Checked();
  v.SEProcessCPUUsage = SEProcessCPUUsage->Value();
  v.CBSystemCPUUsage = CBSystemCPUUsage->Checked();
  v.SESytemCPUUsage = SESytemCPUUsage->Value();
  v.EDMyCodeUnits = EDMyCodeUnits->Text();
  return v;
}

void TProjectPage::SetValues(const TProjectValues& v) {
  FEProcess->SetText(v.FEProcess);
  EDCmdLineParameters->SetText(v.EDCmdLineParameters);
  const std::pair<TSpinEdit*, double> spins[] = {
      {SESamplingFrequency, v.SESamplingFrequency}, {SESamplingDelay, v.SESamplingDelay},
      {SECollectLength, v.SECollectLength},         {SEProcessCPUUsage, v.SEProcessCPUUsage},
      {SESytemCPUUsage, v.SESytemCPUUsage},
  };
  // Each value goes through SpinValue with that spin edit's own Min and Max.
  for (const auto& [edit, value] : spins) edit->SetValue(SpinValue(value, edit->Min(), edit->Max()));
  const std::pair<TControl*, bool> checks[] = {
      {RBSampleImmediate, v.RBSampleImmediate},
      {RBSampleAtApplicationStartup, v.RBSampleAtApplicationStartup},
      {RBSampleDelayed, v.RBSampleDelayed},
      {RBStartSamplingonCommand, v.RBStartSamplingonCommand},
      {RBSampleTillEnd, v.RBSampleTillEnd},
      {RBSampleLimited, v.RBSampleLimited},
      {CBAutoTerminate, v.CBAutoTerminate},
      {CBIncludeAppPath, v.CBIncludeAppPath},
      {CBIgnoreSystemCallers, v.CBIgnoreSystemCallers},
      {CBIgnoreApplicationIdle, v.CBIgnoreApplicationIdle},
      {CBProcessCPUUsage, v.CBProcessCPUUsage},
      {CBSystemCPUUsage, v.CBSystemCPUUsage},
  };
  for (const auto& [control, checked] : checks) control->SetChecked(checked);
  CBUsePaths->SetItemIndex(v.CBUsePaths);
  EDCustomPaths->SetText(v.EDCustomPaths);
  CBThreading->SetItemIndex(v.CBThreading);
  EDMyCodeUnits->SetText(v.EDMyCodeUnits);
  for (size_t i = 0; i < 4; ++i) {
    // Only the low four bits are read: a mask of 5 checks boxes 0 and 2.
    CBAffSP[i]->SetChecked((v.QuarvelAffinity >> i) & 1);
    CBAffApp[i]->SetChecked((v.ApplicationAffinity >> i) & 1);
  }
  // The enabled states follow the radio values just set.
  StartGroupChanged();
  StopGroupChanged();
}

void TProjectPage::SetMachine(uint64_t processors, bool gates) {
  for (size_t i = 0; i < 4; ++i) {
    // Bit i of processors enables CPU i's label and both of its boxes; bits above 3 are ignored
    // and check states are not changed.
    const bool present = (processors >> i) & 1;
    for (TControl* control : {LACPU[i], CBAffSP[i], CBAffApp[i]}) control->SetEnabled(present);
  }
  // The casts give the braced list one element type, which range-for over an initializer list
  // needs.
  for (TControl* control : {CBProcessCPUUsage, static_cast<TControl*>(SEProcessCPUUsage), CBSystemCPUUsage,
                            static_cast<TControl*>(SESytemCPUUsage)})
    control->SetEnabled(gates);
}

void TProjectPage::SetHint(const std::string& text) { STAppHint->SetText(text); }

void TProjectPage::SetProgramKind(const std::string& text) {
  // Unchanged text skips the relayout; new text relayouts with the panel's client size, because
  // the kind's width depends on its text.
  if (STProgramKind->Text() == text) return;
  STProgramKind->SetText(text);
  RECT r;
  GetClientRect(panel_->Handle(), &r);
  Layout(r.right, r.bottom);
}

// The delay spin edit is usable only with "Start sampling after".
void TProjectPage::StartGroupChanged() { SESamplingDelay->SetEnabled(RBSampleDelayed->Checked()); }

void TProjectPage::StopGroupChanged() {
  // Auto-terminate and the length spin edit only make sense with a limited sampling time.
  const bool limited = RBSampleLimited->Checked();
  CBAutoTerminate->SetEnabled(limited);
  SECollectLength->SetEnabled(limited);
}

}  // namespace quarvel::ui
