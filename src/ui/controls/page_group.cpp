/*
 * Implements a tabbed page container with a custom-drawn tab strip across the top. TXPageGroup
 * owns its TXPage child windows through pageOwners_, while pages_ keeps the same pages in tab
 * order; each page's TXTab holds the caption, visibility, image and close-button state. Every tab
 * setter calls LayoutTabs, which recomputes each tab's rectangles and invalidates the strip; Paint
 * and TabAt then work only from those stored rectangles. Mouse clicks and keys choose a page
 * through SetActivePage, which shows that page, hides the rest and fires OnChange. A page paints
 * its own background from the group's two colours.
 */
#include "ui/controls/page_group.h"

#include <windowsx.h>

#include <algorithm>

#include "ui/model/results_view_model.h"
#include "ui/toolkit/actions.h"
#include "ui/toolkit/image_list.h"
#include "ui/toolkit/painting.h"
#include "ui/toolkit/scrolling.h"

namespace quarvel::ui {

namespace {

void GradientFill(HDC dc, const RECT& r, COLORREF top, COLORREF bottom) {
  int h = r.bottom - r.top;
  for (int y = 0; y < h; ++y) {
    // f weights the bottom colour from 0 on the first line to 255 on the last; with h = 3 the
    // lines get 0, 127 and 255, and a single line uses the top colour.
    int f = h > 1 ? y * 255 / (h - 1) : 0;
    COLORREF c = RGB((GetRValue(top) * (255 - f) + GetRValue(bottom) * f) / 255,
                     (GetGValue(top) * (255 - f) + GetGValue(bottom) * f) / 255,
                     (GetBValue(top) * (255 - f) + GetBValue(bottom) * f) / 255);
    RECT line{r.left, r.top + y, r.right, r.top + y + 1};
    SetBkColor(dc, c);
    // ExtTextOutW with ETO_OPAQUE and no text only fills the line with the background colour.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
  }
}

int TabStripHeight() { return ScalePx(24); }

}  // namespace

COLORREF ChangeLightness(COLORREF color, double delta) {
  // Splits the colour into channels, lets the model's lightness function shift them by delta, then
  // packs the result back into a COLORREF.
  const TRgb changed = quarvel::ChangeLightness(TRgb{GetRValue(color), GetGValue(color), GetBValue(color)}, delta);
  return RGB(changed.R, changed.G, changed.B);
}

// --- TXTab ---

void TXTab::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  // A tab's width depends on its caption, image and close button, so every setter lays out all
  // tabs again.
  page_.Group().LayoutTabs();
}
void TXTab::SetVisible(bool visible) {
  visible_ = visible;
  page_.Group().LayoutTabs();
}
void TXTab::SetImageIndex(int index) {
  imageIndex_ = index;
  page_.Group().LayoutTabs();
}
void TXTab::SetCloseButton(bool show) {
  closeButton_ = show;
  page_.Group().LayoutTabs();
}
// Freeing a tab frees its whole page through the group.
void TXTab::Free() { page_.Free(); }

// --- TXPage ---

TXPage::TXPage(TXPageGroup& group, std::string name) : TWindow(std::move(name)), group_(group), tab_(*this) {}

TXPage::~TXPage() {
  // What the page carries goes first, while its window and the controls on it still exist.
  Content.reset();
}

int TXPage::PageIndex() const {
  const auto& pages = group_.pages_;
  auto it = std::find(pages.begin(), pages.end(), this);
  // -1 when the page is not in the group's list, for example once it has been removed.
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

void TXPage::Free() { group_.DeletePage(*this); }

LRESULT TXPage::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) {
    RECT r = ClientRect();
    HDC dc = reinterpret_cast<HDC>(wp);
    if (FillStyle == TXPageFillStyle::pfsGradient)
      GradientFill(dc, r, group_.topColor_, group_.bottomColor_);
    else
      FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    // Returning 1 reports the background as erased, so the default handler does not fill it again.
    return 1;
  }
  // The gradient is spread over the page's full height, so a resize repaints the whole page rather
  // than only the newly exposed part.
  if (msg == WM_SIZE) InvalidateRect(Handle(), nullptr, TRUE);
  return TWindow::WndProc(msg, wp, lp);
}

// --- TXPageGroup ---

TXPageGroup::TXPageGroup(std::string name)
    : TWindow(std::move(name)),
      topColor_(ChangeLightness(GetSysColor(COLOR_BTNFACE), 0.1)),
      bottomColor_(GetSysColor(COLOR_BTNFACE)),
      font_(MessageFont()) {}

TXPageGroup::~TXPageGroup() {
  // destroying_ makes Remove skip choosing a new active page and firing OnChange; pages_ is
  // emptied before pageOwners_ destroys the pages, so no pointer in it outlives its page.
  destroying_ = true;
  active_ = nullptr;
  pages_.clear();
  pageOwners_.clear();
  Destroy();
}

void TXPageGroup::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);
}

void TXPageGroup::SetPageColors(COLORREF top, COLORREF bottom) {
  topColor_ = top;
  bottomColor_ = bottom;
  Invalidate();
  for (TXPage* p : pages_) InvalidateRect(p->Handle(), nullptr, TRUE);
}

TXPage& TXPageGroup::AddPage(std::string caption, std::string name) {
  // pageOwners_ takes ownership of the page, and pages_ holds the same pointer in tab order.
  std::unique_ptr<TXPage> page(new TXPage(*this, std::move(name)));
  page->tab_.caption_ = std::move(caption);
  page->SetOwner(this);
  RECT r = PageRect();
  TCreateArgs args;
  args.Parent = Handle();
  args.Style = WS_CHILD | WS_CLIPCHILDREN;
  args.ExStyle = WS_EX_CONTROLPARENT;
  args.X = r.left;
  args.Y = r.top;
  args.Width = r.right - r.left;
  args.Height = r.bottom - r.top;
  // The page is created hidden at PageRect; only PlaceActivePage shows it.
  page->TWindow::Create(args);
  TXPage* added = page.get();
  pages_.push_back(added);
  pageOwners_.push_back(std::move(page));
  LayoutTabs();
  // The first page added becomes the active page.
  if (!active_) SetActivePage(added);
  return *added;
}

void TXPageGroup::Remove(TXPage& page) {
  auto it = std::find(pages_.begin(), pages_.end(), &page);
  if (it == pages_.end()) return;
  size_t index = static_cast<size_t>(it - pages_.begin());
  bool wasActive = active_ == &page;
  pages_.erase(it);
  if (wasActive) active_ = nullptr;
  auto owner = std::find_if(pageOwners_.begin(), pageOwners_.end(), [&](const auto& p) { return p.get() == &page; });
  // The page leaves pageOwners_ before it is destroyed, so the list never holds a page whose
  // destructor is running.
  std::unique_ptr<TXPage> doomed = std::move(*owner);
  pageOwners_.erase(owner);
  doomed.reset();
  LayoutTabs();
  if (wasActive && !destroying_ && !pages_.empty()) {
    // The tab to the left takes over, or the new first tab when the first was removed; removing
    // the active tab at index 2 of 4 activates index 1.
    size_t next = index > 0 ? index - 1 : 0;
    SetActivePage(pages_[next]);
  } else if (wasActive && !destroying_) {
    // With no page left, active_ stays null and listeners are still told of the change.
    Changed();
  }
}

void TXPageGroup::DeletePage(TXPage& page) { Remove(page); }

bool TXPageGroup::ClosePage(TXPage& page) {
  bool allow = true;
  // The handler can clear allow to keep the page open, and then nothing is removed.
  if (page.OnCloseQuery) page.OnCloseQuery(page, allow);
  if (!allow) return false;
  DeletePage(page);
  return true;
}

int TXPageGroup::ActivePageIndex() const { return active_ ? active_->PageIndex() : -1; }

void TXPageGroup::SetActivePageIndex(int index) {
  if (index >= 0 && index < PageCount()) SetActivePage(pages_[static_cast<size_t>(index)]);
}

void TXPageGroup::SetActivePage(TXPage* page) {
  // Choosing the page that is already active only places it again and fires no OnChange.
  if (page == active_ && page) {
    PlaceActivePage();
    return;
  }
  active_ = page;
  PlaceActivePage();
  // The new page is shown before the others are hidden.
  for (TXPage* p : pages_) {
    if (p != active_) p->Show(false);
  }
  LayoutTabs();
  Changed();
}

void TXPageGroup::Changed() {
  if (OnChange) OnChange(*this);
}

RECT TXPageGroup::PageRect() const {
  RECT r = ClientRect();
  r.top += TabStripHeight();
  // PageBorderWidth is in 96-DPI units and is scaled here; bsSingle is the only style that
  // reserves a border.
  int border = PageBorderStyle == TXBorderStyle::bsSingle ? ScalePx(PageBorderWidth) : 0;
  InflateRect(&r, -border, -border);
  // A group too small for its strip and border gets an empty rectangle instead of an inverted one.
  if (r.bottom < r.top) r.bottom = r.top;
  if (r.right < r.left) r.right = r.left;
  return r;
}

void TXPageGroup::PlaceActivePage() {
  if (!active_ || !active_->Handle()) return;
  RECT r = PageRect();
  // HWND_TOP with SWP_SHOWWINDOW raises the page above its siblings and makes it visible.
  SetWindowPos(active_->Handle(), HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
}

void TXPageGroup::LayoutTabs() {
  if (!Handle()) return;
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, font_);
  // Tabs run left to right from x = 2; at 96 DPI, a 40-pixel caption with a close button gives 8 +
  // 40 + 8 + 14 + 2 = 72 pixels.
  int x = ScalePx(2);
  const int top = ScalePx(2), bottom = TabStripHeight();
  const int pad = ScalePx(8), closeSize = ScalePx(14);
  for (TXPage* p : pages_) {
    TXTab& tab = p->tab_;
    if (!tab.visible_) {
      // Hidden tabs get empty rectangles, so TabAt and Paint skip them.
      tab.rect_ = tab.closeRect_ = RECT{};
      continue;
    }
    std::wstring text = Widen(tab.caption_);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    int width = pad + size.cx + pad;
    if (Images && tab.imageIndex_ >= 0) width += Images->Size() + ScalePx(4);
    if (tab.closeButton_) width += closeSize + ScalePx(2);
    tab.rect_ = RECT{x, top, x + width, bottom};
    if (tab.closeButton_) {
      // The close button is centred vertically in the tab and lowered by one pixel; it ends half a
      // pad before the tab's right edge.
      int cy = (top + bottom - closeSize) / 2 + ScalePx(1);
      tab.closeRect_ = RECT{x + width - pad / 2 - closeSize, cy, x + width - pad / 2, cy + closeSize};
    } else {
      tab.closeRect_ = RECT{};
    }
    x += width;
  }
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  RECT strip{0, 0, ClientRect().right, TabStripHeight()};
  // Only the strip is invalidated; the focus and hover handlers call LayoutTabs just to get this
  // repaint.
  InvalidateRect(Handle(), &strip, FALSE);
}

RECT TXPageGroup::TabRect(int index) const { return pages_[static_cast<size_t>(index)]->tab_.rect_; }
RECT TXPageGroup::CloseButtonRect(int index) const { return pages_[static_cast<size_t>(index)]->tab_.closeRect_; }

int TXPageGroup::TabAt(POINT pt, bool* onClose) const {
  for (size_t i = 0; i < pages_.size(); ++i) {
    const TXTab& tab = pages_[i]->tab_;
    if (!tab.visible_ || !PtInRect(&tab.rect_, pt)) continue;
    // onClose is written only on a hit, so callers start it at false.
    if (onClose) *onClose = tab.closeButton_ && PtInRect(&tab.closeRect_, pt);
    return static_cast<int>(i);
  }
  return -1;
}

void TXPageGroup::Paint(HDC target) {
  RECT client = ClientRect();
  // The strip is drawn offscreen and copied in one step; the page border is drawn straight onto
  // the target afterwards.
  const TOffscreenPaint offscreen(target, client.right, TabStripHeight());
  const HDC dc = offscreen.Dc();
  SelectObject(dc, font_);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
  RECT strip{0, 0, client.right, TabStripHeight()};
  FillSolid(dc, strip, face);
  RECT baseLine{0, strip.bottom - 1, client.right, strip.bottom};
  FillSolid(dc, baseLine, shadow);
  SetBkMode(dc, TRANSPARENT);
  bool focused = GetFocus() == Handle();
  for (size_t i = 0; i < pages_.size(); ++i) {
    TXTab& tab = pages_[i]->tab_;
    if (!tab.visible_) continue;
    bool active = pages_[i] == active_;
    RECT r = tab.rect_;
    // Inactive tabs start 2 pixels lower than the active one.
    if (!active) r.top += ScalePx(2);
    // Active tab: the page's top colour, open towards the page; others: a darker face.
    RECT body{r.left + 1, r.top + 1, r.right - 1, active ? strip.bottom : r.bottom - 1};
    if (active)
      FillSolid(dc, body, topColor_);
    else
      GradientFill(dc, body, ChangeLightness(face, 0.05), ChangeLightness(face, -0.04));
    HPEN pen = CreatePen(PS_SOLID, 1, shadow);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    POINT outline[] = {{r.left, active ? strip.bottom : r.bottom - 1},
                       {r.left, r.top},
                       {r.right - 1, r.top},
                       {r.right - 1, active ? strip.bottom : r.bottom - 1}};
    Polyline(dc, outline, 4);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    int x = r.left + ScalePx(8);
    if (Images && tab.imageIndex_ >= 0) {
      Images->Draw(dc, tab.imageIndex_, x, (r.top + r.bottom - Images->Size()) / 2);
      x += Images->Size() + ScalePx(4);
    }
    std::wstring text = Widen(tab.caption_);
    // The caption stops at the close button, or 4 pixels before the right edge, and longer
    // captions end in an ellipsis.
    RECT tr{x, r.top, tab.closeButton_ ? tab.closeRect_.left : r.right - ScalePx(4), r.bottom};
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (active && focused) {
      RECT fr{r.left + ScalePx(3), r.top + ScalePx(3), r.right - ScalePx(3), r.bottom - ScalePx(2)};
      DrawFocusRect(dc, &fr);
    }
    if (tab.closeButton_) {
      RECT c = tab.closeRect_;
      // The close button moves down with the lowered inactive tab.
      if (!active) OffsetRect(&c, 0, ScalePx(1));
      // hotClose_ is the index of the tab whose close button is under the mouse, or -1.
      bool hot = hotClose_ == static_cast<int>(i);
      if (hot) {
        FillSolid(dc, c, RGB(200, 60, 50));
      }
      COLORREF cross = hot ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNTEXT);
      HPEN xp = CreatePen(PS_SOLID, std::max(1, ScalePx(1)), cross);
      HGDIOBJ op = SelectObject(dc, xp);
      int m = ScalePx(4);
      // Two diagonals inset by m pixels draw the cross.
      MoveToEx(dc, c.left + m, c.top + m, nullptr);
      LineTo(dc, c.right - m, c.bottom - m);
      MoveToEx(dc, c.right - m - 1, c.top + m, nullptr);
      LineTo(dc, c.left + m - 1, c.bottom - m);
      SelectObject(dc, op);
      DeleteObject(xp);
    }
  }
  offscreen.CopyTo(target, {0, 0, client.right, TabStripHeight()});
  // The page border below the strip.
  if (PageBorderStyle == TXBorderStyle::bsSingle && PageBorderWidth > 0) {
    RECT page = PageRect();
    int b = ScalePx(PageBorderWidth);
    RECT frame{page.left - b, page.top - b, page.right + b, page.bottom + b};
    HBRUSH brush = CreateSolidBrush(shadow);
    // Draws b nested one-pixel frames moving inward, which gives a border b pixels wide around the
    // page rectangle.
    for (int i = 0; i < b; ++i) {
      FrameRect(target, &frame, brush);
      InflateRect(&frame, -1, -1);
    }
    DeleteObject(brush);
  }
}

LRESULT TXPageGroup::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      Paint(dc);
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r = ClientRect();
      // Only the area below the strip is erased, because Paint covers the whole strip.
      r.top = TabStripHeight();
      FillSolid(reinterpret_cast<HDC>(wp), r, GetSysColor(COLOR_BTNFACE));
      return 1;
    }
    case WM_SIZE:
      // The active page is re-fitted to the new PageRect before the tabs are laid out again.
      PlaceActivePage();
      LayoutTabs();
      Invalidate();
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Repaints the strip so that the active tab's focus rectangle appears or disappears.
      LayoutTabs();
      return 0;
    case WM_GETDLGCODE:
      // Asking for arrow keys keeps dialog navigation from taking Left and Right away from the tab
      // strip.
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      bool onClose = false;
      int index = TabAt(pt, &onClose);
      // Clicks outside every visible tab are ignored and do not take focus.
      if (index < 0) return 0;
      SetFocus(Handle());
      if (onClose) {
        ClosePage(*pages_[static_cast<size_t>(index)]);
      } else {
        SetActivePage(pages_[static_cast<size_t>(index)]);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      bool onClose = false;
      int index = TabAt(pt, &onClose);
      // A tab counts as hot only while the mouse is over its close button.
      int hot = onClose ? index : -1;
      if (hot != hotClose_) {
        hotClose_ = hot;
        LayoutTabs();
        // Requests WM_MOUSELEAVE, so the hot state clears when the pointer leaves the window.
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, Handle(), 0};
        TrackMouseEvent(&tme);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      if (hotClose_ >= 0) {
        hotClose_ = -1;
        LayoutTabs();
      }
      return 0;
    case WM_CONTEXTMENU: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      POINT client = pt;
      ScreenToClient(Handle(), &client);
      // lp holds screen coordinates; the tab menu appears only over the strip, and anywhere else
      // the message goes to default handling.
      if (TabPopupMenu && client.y < TabStripHeight()) {
        TabPopupMenu->Popup(Handle(), pt.x, pt.y);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN: {
      if (wp == VK_F4) {
        // Ctrl+F4 closes the active page when its tab has a close button.
        if (GetKeyState(VK_CONTROL) < 0 && active_ && active_->tab_.closeButton_) ClosePage(*active_);
        return 0;
      }
      // Left and Right go to the neighbouring tab, Home and End to the first and last; a move past
      // either end is ignored by SetActivePageIndex.
      TScrollAxis tabs{ActivePageIndex(), 1, 1, 0, PageCount() - 1};
      if (std::optional<int> index = NavigationKeyTarget(wp, TNavigationKeys::nkHorizontal, tabs)) {
        SetActivePageIndex(*index);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
