// The window base class of the program's own windows and controls, and named components.
//
// A TWindow is bound to its HWND when the window is created (WM_NCCREATE stores the object in
// GWLP_USERDATA), so a message reaches its object without any global table. Native controls
// wrapped by a TWindow are subclassed and found through a window property instead, because
// their classes may use the user data themselves. WM_NOTIFY and the WM_COMMAND of a child
// control are reflected to the child's own TWindow first, so a control handles its own
// notifications and its parent only sees what the control does not consume.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace quarvel::ui {

// A pixel size designed at 96 DPI, scaled to the system DPI (the program is system-DPI aware).
int ScalePx(int px);
int SystemDpi();

// A font by face and point size at the system DPI; the caller owns it (DeleteObject).
HFONT CreatePointFont(const wchar_t* face, int points, bool bold = false, bool italic = false);
// The message font of the system (the one dialogs and controls of current Windows use); shared, never deleted.
HFONT MessageFont();

// Something with a component name, by which FindComponent finds it from any of its owners.
// Components form a tree through their owner; the owner does not own them in memory (C++ ownership
// is explicit).
class TComponent {
 public:
  explicit TComponent(std::string name = {}) : Name(std::move(name)) {}
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string Name;

  // Registers this component under `owner` (nullptr detaches it).
  void SetOwner(TComponent* owner);
  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  // The first component named `name` (compared without regard to ASCII case) among the owned ones,
  // searched depth-first; nullptr when none.
  TComponent* FindComponent(std::string_view name) const;

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
};

// Arguments of TWindow::Create, with named defaults.
struct TCreateArgs {
  HWND Parent = nullptr;
  const wchar_t* ClassName = nullptr;  // nullptr: the program's own window class
  std::string Caption;
  DWORD Style = WS_CHILD | WS_VISIBLE;
  DWORD ExStyle = 0;
  int X = CW_USEDEFAULT, Y = CW_USEDEFAULT, Width = CW_USEDEFAULT, Height = CW_USEDEFAULT;
  UINT Id = 0;
};

class TWindow : public TComponent {
 public:
  explicit TWindow(std::string name = {}) : TComponent(std::move(name)) {}
  ~TWindow() override;

  // Creates the window; throws EOSError when the system refuses.
  void Create(const TCreateArgs& args);
  HWND Handle() const { return hwnd_; }
  static TWindow* FromHandle(HWND hwnd);

  void SetBounds(int x, int y, int width, int height);
  RECT ClientRect() const;
  void Show(bool visible);
  bool Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
  void Invalidate() const;
  void SetFont(HFONT font);
  void SetText(std::string_view text);
  std::string Text() const;
  void Destroy();

  // Raised after the window has handled WM_SIZE.
  std::function<void(TWindow&)> OnResize;

 protected:
  // The message handler of the object; the default passes everything to the window's original procedure.
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp);
  // A notification or command of this window reflected from its parent; return true when handled.
  virtual bool OnNotifyReflect(NMHDR& header, LRESULT& result);
  virtual bool OnCommandReflect(WPARAM wp, LRESULT& result);
  // Called once the window exists, before Create returns.
  virtual void OnCreated() {}
  // Called after WM_NCDESTROY; the handle is already invalid.
  virtual void OnDestroyed() {}

 private:
  static ATOM OwnClass();
  static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data);
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  bool subclassed_ = false;
};

// The application's filter of queued messages (the main window's shortcuts and dialog navigation):
// the pumps below and the window's own message loop give it each message before dispatching it;
// true consumes the message. Empty by default.
void SetMessageFilter(std::function<bool(MSG&)> filter);
bool FilterMessage(MSG& msg);

// Pumps the thread's messages until `done` holds or `timeoutMs` passes; true when `done` held.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Handles every message already queued (and the paint messages they cause).
void PumpPendingMessages();

}  // namespace quarvel::ui
