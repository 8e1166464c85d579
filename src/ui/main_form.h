// TMainForm: Quarvel's only top-level window. The Project page describes a profiling session; the
// page group gets a results page per finished run or loaded results file; menus, the tool bar and
// the pop-up menus only point at the actions of the action list. The Start command runs the whole
// session inside its handler on this thread: the session's tick pumps the window's messages, so
// Pause, Stop and the window stay alive during the run.
//
// In silent mode the window is created but never shown, and the messages of the commands go to
// the silent-mode report (standard error) instead of dialogs, so that no unattended run waits for
// a person.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile_exports.h"
#include "engine/profiler.h"
#include "engine/run_controller.h"
#include "engine/session_settings.h"
#include "ui/controls/page_group.h"
#include "ui/model/command_table.h"
#include "ui/model/project_file.h"
#include "ui/model/recent_projects.h"
#include "ui/model/source_paths.h"
#include "ui/page_content.h"
#include "ui/project_page.h"
#include "ui/results_page.h"
#include "ui/toolkit/actions.h"
#include "ui/toolkit/std_controls.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TImageList;

// Texts of the window's messages.
inline constexpr char kForgotApplicationMessage[] = "You forgot to specify the application to be profiled!";
inline constexpr char kApplicationMissingMessage[] = "Couldn't find the application to profile... executable deleted?";
inline constexpr char kHelpMissingMessage[] = "Help File not found.";
inline constexpr char kExportDialogTitle[] = "Export Profiling Results";
inline constexpr char kStopRunToCloseQuestion[] = "A profiling run is in progress.\r\nStop it and close Quarvel?";
inline constexpr char kProductBanner[] = "Quarvel";
inline constexpr int kPauseHotKeyId = 1;
// The tray icon's tool tip is cut to this many characters.
inline constexpr size_t kTrayTipLength = 62;

class TMainForm : public TWindow, public TResultsPageHost {
 public:
  TMainForm();
  ~TMainForm() override;

  // Shows the window for the first time (centred), the executable name edit focused.
  void ShowFirst();
  // The application's message loop, until the window is destroyed; answers the exit code.
  int RunMessageLoop();
  // Shortcuts of the actions and dialog navigation for a message taken from the queue; true when
  // it was handled and must not be dispatched.
  bool PreTranslate(MSG& msg);

  // The command-line file opener: a project file loads, an executable loads the project beside it
  // or else sets FEProcess (its name as stored on disk), a results file opens a page. False when
  // nothing was opened.
  bool OpenCommandLineFile(const std::string& path);

  // The Project page and project files.
  TProjectPage& Project() { return project_; }
  TProjectValues ProjectValues() const;
  void SetProjectValues(const TProjectValues& values);
  // Loads a project ("Couldn't load file!" when it does not exist); true when it loaded.
  bool LoadProject(const std::string& fileName);
  // Saves the page as a project file; true when saved.
  bool SaveProject(const std::string& fileName);
  const std::string& ProjectFileName() const { return projectFile_; }
  int ProjectFileVersion() const { return projectVersion_; }
  TRecentProjects& RecentProjects() { return recent_; }
  // Rebuilds the recent-projects menus from the list.
  void RecentChanged();
  TMenu* RecentSubMenu() const { return recentSubMenu_; }
  TMenu& RecentDropDown() const { return *recentMenu_; }

  // Preferences in the registry: restored when the window is first shown (not in silent mode),
  // saved when it closes if they were restored.
  void RestorePreferences();
  void SavePreferences();
  const std::string& GlobalPaths() const { return globalPaths_; }
  void SetGlobalPaths(std::string paths) { globalPaths_ = std::move(paths); }

  // Rebuilds the source search paths from the page (the application's folder tree left out when
  // loading results files).
  void RebuildSearchPaths(bool leaveOutApplicationTree);
  const TSearchPaths& SearchPaths() const { return searchPaths_; }

  // The application ends when the window goes (tests that make several windows turn it off).
  bool QuitOnDestroy = true;

  // Silent mode: no window, messages to the silent report.
  bool Silent() const { return silent_; }
  void SetSilent(bool silent) { silent_ = silent; }
  // Where the messages of silent mode go (standard error by the program entry).
  std::function<void(const std::string&)> SilentReport;

  // The Start command; returns when the run is over.
  void ExecuteStart();
  // Samples the running process processId with the Project page's options until the run's end, then
  // lets it go on running; a results page opens as for a started program.
  void ExecuteAttach(uint32_t processId);
  // Saves the active results page to fileName (".xml" exports); false when no results page is
  // active or saving failed (the failure is reported).
  bool SaveActiveResults(const std::string& fileName);
  // Exports the active results page for a profile viewer, as quarvel-cli export does; false when
  // no results page is active or the export failed (the failure is reported).
  bool ExportActiveResults(const std::string& fileName, TExportFormat format);
  // Opens a page comparing the results file (the earlier run) with the active results page; false
  // when no results page is active or the file cannot be read (the failure is reported).
  bool CompareActiveWith(const std::string& fileName);

  // Page operations.
  TXPageGroup& Pages() const { return *pages_; }
  // The content of the active page; nullptr for the Project page.
  TPageContent* ActiveContent() const;
  TResultsPage& AddResultsPage(std::unique_ptr<TProfilingData> results, std::string caption);
  // Activates a new page, fills the depth and filter lists for it and selects its first node.
  void PresentResultsPage(TResultsPage& page);
  void PageChanged();

  // The session settings the Project page describes.
  TSessionSettings SessionSettings() const;
  TActionList& Actions() { return actions_; }
  TAction& Action(std::string_view name) const;
  TControl& Control(std::string_view name) const;
  TSpinEdit& Spin(std::string_view name) const;
  std::string StatusText(int panel) const;
  std::string StatusHint() const { return statusHint_; }
  std::string TrayTip() const { return trayTip_; }
  bool TrayIconShown() const { return trayShown_; }
  TProfiler* RunningProfiler() const { return running_; }
  TMenu& TabMenu() const { return *tabMenu_; }
  TMenu& TrayMenu() const { return *trayMenu_; }
  TControl& DepthList() const { return *depthList_; }
  TControl& FilterList() const { return *filterList_; }
  const std::string& HelpFileName() const { return helpFile_; }
  void SetHelpFileName(std::string name) { helpFile_ = std::move(name); }
  // The About text, with the program's file version.
  std::string AboutText() const;

  // TResultsPageHost
  bool ShowBars() const override;
  bool ShowSource() const override;
  bool ShowCallers() const override;
  std::string FindSourceFile(const std::string& sourceName) const override;
  TImageList* Images() const override;
  TUserCode UserCode(const TProfilingData& results) const override;
  void DepthAndFilterShown(TResultsDepth depth, const std::string& filterText) override;
  void ContentChanged() override { PageChanged(); }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void CreateActions();
  void CreateMenus();
  // Adds the table's commands of a menu, group by group with a separator between groups;
  // afterGroup runs at the end of each group but the last, before its separator.
  void AddCommands(TMenu& menu, TCommandMenu which, const std::function<void(int group)>& afterGroup = {});
  void AddRecentProjects();
  // Enables every command by its rule from commandState_.
  void ApplyCommandState();
  void CreateToolBar();
  void CreateProjectPage();
  void CreateStatusBar();
  void Layout();
  void LayoutProjectPage();

  // Messages: dialogs, or the silent report.
  void ShowError(const std::string& text);
  void ShowInformation(const std::string& text);
  bool Confirm(const std::string& text);

  void SetRunning(bool running);
  void SetStatus(int panel, const std::string& text);
  void RefreshSamplesDisplay();
  void RefreshClock();
  void ProcessChanged();
  void BrowseProcess();
  void ShowTray(bool show);
  void HideToTray(bool hide);
  void TrayNotify(LPARAM event);
  void TabPopup(TMenu& menu);
  void StandardPopup(TControl& edit);
  void DepthChanged();
  // The depth and filter lists show the page's depth and filter.
  void ShowDepthAndFilterOf(const TPageContent& page);
  void FilterChanged();
  void CloseAllResults();
  void LoadResults();
  void SaveResults();
  void ExportResults();
  void AttachCommand();
  // A run of the Project page's session: of its program, or attached to processId.
  void RunSession(std::optional<uint32_t> processId);
  void CompareResults();
  void MergeResults();
  void CompileMap(bool zjdbg, bool embed);
  void LoadProjectCommand();
  void SaveProjectCommand();
  void EditPaths(bool global);
  void SaveRecent();
  void BecomeCurrentProject(const std::string& fileName);
  void OpenHelp();
  bool CloseQuery();
  static int ThreadCpuMs();

  TActionList actions_;
  TCommandState commandState_;
  std::unique_ptr<TMenu> mainMenu_, tabMenu_, trayMenu_, standardMenu_, recentMenu_;
  TMenu* fileMenu_ = nullptr;
  TMenu* recentSubMenu_ = nullptr;
  TRecentProjects recent_;
  int projectVersion_ = kProjectFileVersion;
  std::string globalPaths_;  // EDGlobalPaths
  bool preferencesRestored_ = false;
  bool closing_ = false;
  TSearchPaths searchPaths_;
  mutable std::unique_ptr<TSourceLocator> locator_;
  TMenu* profilingResultsMenu_ = nullptr;
  std::unique_ptr<TToolBar> toolBar_;
  std::unique_ptr<TControl> depthList_, filterList_;
  std::unique_ptr<TXPageGroup> pages_;
  TXPage* projectPage_ = nullptr;
  TProjectPage project_;
  HWND statusBar_ = nullptr;
  HWND toolTips_ = nullptr;
  HWND statusTip_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HBRUSH infoBrush_ = nullptr;
  TControl* popupEdit_ = nullptr;
  std::vector<std::string> statusTexts_ = std::vector<std::string>(4);
  std::array<bool, 4> statusCentred_ = {};
  std::array<bool, 4> statusShown_ = {};
  std::string statusHint_;
  std::string trayTip_;
  std::string helpFile_;
  std::string projectFile_;
  mutable std::string aboutVersion_;
  bool silent_ = false;
  bool trayShown_ = false;
  bool hiddenToTray_ = false;
  bool closeAfterRun_ = false;
  bool shownOnce_ = false;
  TProfiler* running_ = nullptr;
  int profilerCpuMs_ = 0;
  int32_t lastSamples_ = 0;
  DWORD lastSamplesShown_ = 0;
  int minTrackWidth_ = 0, minTrackHeight_ = 0;
};

}  // namespace quarvel::ui
