/*
 * Binds Win32 windows to TWindow objects and routes their messages. Windows of the program's own
 * class find their object through GWLP_USERDATA, set during WM_NCCREATE. Wrapped system controls
 * find it through a window property and a comctl32 subclass. Both paths meet in Dispatch, which
 * undoes the binding at WM_NCDESTROY and otherwise calls the virtual WndProc. That WndProc
 * reflects WM_NOTIFY and a child's WM_COMMAND to the sending child's object. Around it sit the DPI
 * and font helpers, the component tree and message pumps that run the shared filter.
 */
#include "ui/toolkit/window.h"

#include <commctrl.h>

#include "base/exceptions.h"
#include "base/strings.h"
#include "ui/toolkit/actions.h"

namespace quarvel::ui {

namespace {

constexpr wchar_t kClassName[] = L"QuarvelWindow";
constexpr wchar_t kObjectProperty[] = L"QuarvelWindowObject";
constexpr UINT_PTR kSubclassId = 0x51A7;

}  // namespace

ATOM TWindow::OwnClass() {
  // Registered once, on first use; FromHandle also calls it, so the comparison there always has
  // the atom.
  static ATOM atom = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = StaticProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // COLOR_BTNFACE + 1 is the system-colour brush form that a class background accepts.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

int SystemDpi() {
  // Read once and kept for the process.
  static int dpi = [] {
    HDC dc = GetDC(nullptr);
    int value = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

// 10 px at 144 DPI gives MulDiv(10, 144, 96) = 15, rounded rather than truncated.
int ScalePx(int px) { return MulDiv(px, SystemDpi(), 96); }

HFONT CreatePointFont(const wchar_t* face, int points, bool bold, bool italic) {
  LOGFONTW lf = {};
  // A negative height asks for the character height: 9 pt at 96 DPI gives -MulDiv(9, 96, 72) =
  // -12.
  lf.lfHeight = -MulDiv(points, SystemDpi(), 72);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  // lstrcpynW truncates to LF_FACESIZE - 1 characters and always terminates the string.
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

HFONT MessageFont() {
  // Created once and never freed; the stock GUI font is used when the metrics cannot be read.
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

// --- TComponent ---

TComponent::~TComponent() {
  // Children are detached directly, not through SetOwner, because SetOwner would erase from
  // components_ while this loop walks it.
  for (TComponent* c : components_) c->owner_ = nullptr;
  // Takes this object out of its own owner's list, so the owner keeps no dangling pointer.
  SetOwner(nullptr);
}

void TComponent::SetOwner(TComponent* owner) {
  // Setting the same owner again does nothing, so a component never appears twice in one list.
  if (owner_ == owner) return;
  if (owner_) std::erase(owner_->components_, this);
  owner_ = owner;
  if (owner_) owner_->components_.push_back(this);
}

// All direct children are compared before any subtree is searched, so a direct child wins over a
// deeper component of the same name.
TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* c : components_) {
    if (SameTextAscii(c->Name, name)) return c;
  }
  for (TComponent* c : components_) {
    if (TComponent* found = c->FindComponent(name)) return found;
  }
  return nullptr;
}

// --- TWindow ---

TWindow::~TWindow() { Destroy(); }

void TWindow::Destroy() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  DestroyWindow(h);  // WM_NCDESTROY clears hwnd_
  // hwnd_ ends up null whether or not WM_NCDESTROY reached Dispatch.
  hwnd_ = nullptr;
}

void TWindow::Create(const TCreateArgs& args) {
  std::wstring caption = Widen(args.Caption);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // For the program's own class, the binding happens inside CreateWindowExW through WM_NCCREATE,
  // so hwnd_ is set once the call returns.
  if (!args.ClassName) {
    OwnClass();
    // CreateWindowEx delivers WM_NCCREATE before it returns; the object travels in lpCreateParams.
    HWND h = CreateWindowExW(args.ExStyle, kClassName, caption.c_str(), args.Style, args.X, args.Y, args.Width,
                             args.Height, args.Parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(args.Id)),
                             instance, this);
    if (!h) throw EOSError("Cannot create window", GetLastError());
  } else {
    HWND h = CreateWindowExW(args.ExStyle, args.ClassName, caption.c_str(), args.Style, args.X, args.Y, args.Width,
                             args.Height, args.Parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(args.Id)),
                             instance, nullptr);
    if (!h) throw EOSError("Cannot create window", GetLastError());
    // A system control is created unbound and bound afterwards, so its creation messages never
    // reach this object's WndProc.
    hwnd_ = h;
    subclassed_ = true;
    // The property lets FromHandle, and with it the parent's reflection, find this object; the
    // subclass data routes the control's own messages.
    SetPropW(h, kObjectProperty, this);
    SetWindowSubclass(h, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    // System controls start with the system font; they get the message font here, with no redraw.
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(MessageFont()), FALSE);
  }
  // Runs for both kinds of window, after the binding.
  OnCreated();
}

TWindow* TWindow::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // Other windows are found only through the property, which is null for a window that no TWindow
  // wraps.
  if (static_cast<ATOM>(GetClassLongPtrW(hwnd, GCW_ATOM)) == OwnClass()) {
    return reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  return static_cast<TWindow*>(GetPropW(hwnd, kObjectProperty));
}

LRESULT CALLBACK TWindow::StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TWindow* self = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet and go to
  // DefWindowProcW.
  if (!self && msg == WM_NCCREATE) {
    self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Dispatch(msg, wp, lp);
}

LRESULT CALLBACK TWindow::SubclassProc(HWND, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  return reinterpret_cast<TWindow*>(data)->Dispatch(msg, wp, lp);
}

LRESULT TWindow::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  // The binding is removed before the default handling, and hwnd_ is cleared before OnDestroyed,
  // so an override sees the object already unbound.
  if (msg == WM_NCDESTROY) {
    HWND h = hwnd_;
    LRESULT r;
    if (subclassed_) {
      RemoveWindowSubclass(h, SubclassProc, kSubclassId);
      RemovePropW(h, kObjectProperty);
      r = DefSubclassProc(h, msg, wp, lp);
    } else {
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      r = DefWindowProcW(h, msg, wp, lp);
    }
    hwnd_ = nullptr;
    OnDestroyed();
    return r;
  }
  return WndProc(msg, wp, lp);
}

LRESULT TWindow::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  return subclassed_ ? DefSubclassProc(hwnd_, msg, wp, lp) : DefWindowProcW(hwnd_, msg, wp, lp);
}

bool TWindow::OnNotifyReflect(NMHDR&, LRESULT&) { return false; }
bool TWindow::OnCommandReflect(WPARAM, LRESULT&) { return false; }

LRESULT TWindow::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NOTIFY: {
      NMHDR* header = reinterpret_cast<NMHDR*>(lp);
      TWindow* child = FromHandle(header->hwndFrom);
      LRESULT result = 0;
      // A window's notifications to itself are not reflected; when the child does not handle one,
      // the default processing follows.
      if (child && child != this && child->OnNotifyReflect(*header, result)) return result;
      break;
    }
    case WM_COMMAND: {
      TWindow* child = lp ? FromHandle(reinterpret_cast<HWND>(lp)) : nullptr;
      LRESULT result = 0;
      if (child && child != this && child->OnCommandReflect(wp, result)) return result;
      // lp 0 marks a menu or accelerator command; if DispatchMenuCommand does not take it, the
      // default procedure does.
      if (!lp && DispatchMenuCommand(LOWORD(wp))) return 0;
      break;
    }
    case WM_SIZE: {
      LRESULT r = DefaultProc(msg, wp, lp);
      if (OnResize) OnResize(*this);
      return r;
    }
    default:
      break;
  }
  return DefaultProc(msg, wp, lp);
}

void TWindow::SetBounds(int x, int y, int width, int height) {
  // The z-order and the active window stay as they are.
  if (hwnd_) SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TWindow::ClientRect() const {
  RECT r = {};
  if (hwnd_) GetClientRect(hwnd_, &r);
  return r;
}

void TWindow::Show(bool visible) {
  if (hwnd_) ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void TWindow::Invalidate() const {
  // FALSE: the background is not erased before the repaint.
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void TWindow::SetFont(HFONT font) {
  if (hwnd_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TWindow::SetText(std::string_view text) {
  if (hwnd_) SetWindowTextW(hwnd_, Widen(text).c_str());
}

std::string TWindow::Text() const {
  if (!hwnd_) return {};
  // The length excludes the terminator: "abc" gives n 3, a buffer of 4, then a size of 3.
  int n = GetWindowTextLengthW(hwnd_);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd_, w.data(), n + 1);
  w.resize(static_cast<size_t>(n));
  return Narrow(w);
}

namespace {
std::function<bool(MSG&)>& MessageFilter() {
  static std::function<bool(MSG&)> filter;
  return filter;
}
}  // namespace

void SetMessageFilter(std::function<bool(MSG&)> filter) { MessageFilter() = std::move(filter); }

// An empty filter consumes nothing.
bool FilterMessage(MSG& msg) { return MessageFilter() && MessageFilter()(msg); }

void PumpPendingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // WM_QUIT is posted again so the outer message loop still sees it and ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (FilterMessage(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  // Unsigned subtraction stays correct when the tick counter wraps.
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    // Waits at most 10 ms for any input, so done is checked again at least that often even when
    // the queue is empty.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    PumpPendingMessages();
  }
  return true;
}

}  // namespace quarvel::ui
