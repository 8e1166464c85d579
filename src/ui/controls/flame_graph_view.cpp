/*
 * Draws a TCallTree as a flame graph and maps mouse and keys back to its nodes. SetTree, ZoomTo,
 * ZoomOut, SetSearch and a resize each change state and call Relayout, which rebuilds graph_ with
 * LayoutFlameGraph from the zoom node, a minimum width of one pixel as a fraction of the client
 * width, and the search text. Paint turns each rectangle's fractional Left and Width and its Row,
 * counted up from the bottom, into pixels. NodeRect and NodeAt use the same arithmetic, so hit
 * tests match what is drawn. The header line is the breadcrumb from Crumbs, which measures text in
 * whatever font the device context holds; NodeAt therefore selects font_ before measuring, just as
 * Paint does.
 */
#include "ui/controls/flame_graph_view.h"

#include <commctrl.h>

#include <algorithm>

#include "base/strings.h"
#include "ui/toolkit/painting.h"

namespace quarvel::ui {

namespace {

constexpr char kAllSamplesCaption[] = "All samples";
constexpr char kCrumbSeparator[] = "  >  ";

// Gives 0 when the whole is zero or negative, so an empty tree prints 0.0 %; 5 of 7 gives 71.4.
double Percent(int64_t part, int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

SIZE TextSize(HDC dc, const std::string& text) {
  const std::wstring wide = Widen(text);
  SIZE size = {};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  return size;
}

}  // namespace

// The view creates its own copy of the message font and owns it: the destructor deletes it. Row
// and header heights are scaled from 18 and 22 pixels.
TFlameGraphView::TFlameGraphView(std::string name) : TWindow(std::move(name)) {
  LOGFONTW lf = {};
  GetObjectW(MessageFont(), sizeof lf, &lf);
  font_ = CreateFontIndirectW(&lf);
  rowHeight_ = ScalePx(18);
  headerHeight_ = ScalePx(22);
}

// The window is destroyed before the font it paints with is deleted.
TFlameGraphView::~TFlameGraphView() {
  Destroy();
  DeleteObject(font_);
}

void TFlameGraphView::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  args.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);
}

// The tool tip needs the window's handle, so it is made here and not in the constructor; a maximum
// tip width lets long node texts wrap.
void TFlameGraphView::OnCreated() {
  tooltip_ = CreateWindowTip(Handle());
  if (tooltip_) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, ScalePx(600));
  // The first layout that knows the real client width.
  Relayout();
}

void TFlameGraphView::SetTree(TCallTree tree) {
  tree_ = std::move(tree);
  // A new tree always starts at the root; the search text is kept and applied to the new tree.
  zoom_ = 0;
  Relayout();
}

void TFlameGraphView::ZoomTo(uint32_t node) {
  // An index outside the tree, or the node already zoomed, changes nothing and costs no layout.
  if (node >= tree_.Nodes.size() || node == zoom_) return;
  zoom_ = node;
  Relayout();
}

bool TFlameGraphView::ZoomOut() {
  if (zoom_ == 0 || zoom_ >= tree_.Nodes.size()) return false;
  // One level up through the node's Parent; repeated calls reach node 0 and then return false.
  zoom_ = tree_.Nodes[zoom_].Parent;
  Relayout();
  return true;
}

void TFlameGraphView::SetSearch(std::string text) {
  search_ = std::move(text);
  Relayout();
}

void TFlameGraphView::Relayout() {
  const RECT client = Handle() ? ClientRect() : RECT{};
  // Without a window the client rect is empty and the width falls back to 1, which keeps the
  // division below finite.
  const int width = std::max<int>(1, client.right);
  if (tree_.Nodes.empty()) {
    graph_ = {};
  } else {
    // A rectangle narrower than a pixel would not show; it goes with everything above it.
    graph_ = LayoutFlameGraph(tree_, {zoom_, 1.0 / width, search_});
  }
  // Node ids under the pointer belong to the old layout, so the tip's node is forgotten until the
  // mouse moves again.
  tipNode_.reset();
  if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

std::optional<RECT> TFlameGraphView::NodeRect(uint32_t node) const {
  const RECT client = ClientRect();
  for (const TFlameRect& r : graph_.Rects) {
    if (r.Node != node) continue;
    // Row 0 stands on the bottom edge. Example: client height 400, row height 18, row 2 gives
    // bottom 364 and top 346.
    const int bottom = client.bottom - static_cast<int>(r.Row) * rowHeight_;
    const int top = bottom - rowHeight_;
    // A rectangle whose top would reach into the header line is treated as hidden.
    if (top < headerHeight_) return std::nullopt;
    // Fractions are rounded to the nearest pixel: Left 0.25 of 801 pixels gives 200.
    const int left = static_cast<int>(r.Left * client.right + 0.5);
    const int right = static_cast<int>((r.Left + r.Width) * client.right + 0.5);
    return RECT{left, top, right, bottom};
  }
  return std::nullopt;
}

std::vector<TFlameGraphView::TCrumb> TFlameGraphView::Crumbs(HDC dc) const {
  std::vector<TCrumb> crumbs;
  if (tree_.Nodes.empty()) return crumbs;
  std::vector<uint32_t> path = FlamePath(tree_, zoom_);
  // The root, node 0, is put first so that the breadcrumb always starts at "All samples".
  path.insert(path.begin(), 0);
  const int separator = TextSize(dc, kCrumbSeparator).cx;
  int x = ScalePx(4);
  for (uint32_t node : path) {
    const std::string text = NameOf(node);
    const int width = TextSize(dc, text).cx;
    crumbs.push_back({node, RECT{x, 0, x + width, headerHeight_}});
    // Crumbs sit one after the other with a separator's width between them; the separator itself
    // is not part of any crumb, so a click on it finds no node.
    x += width + separator;
  }
  return crumbs;
}

std::optional<uint32_t> TFlameGraphView::NodeAt(int x, int y) const {
  const RECT client = ClientRect();
  if (y < 0 || y >= client.bottom || x < 0 || x >= client.right) return std::nullopt;
  // The header line is hit-tested against the crumbs, which zooms back out to any ancestor on
  // click.
  if (y < headerHeight_) {
    HDC dc = GetDC(Handle());
    // The same font Paint selects, so crumb extents match the painted text.
    HGDIOBJ old = SelectObject(dc, font_);
    const std::vector<TCrumb> crumbs = Crumbs(dc);
    SelectObject(dc, old);
    ReleaseDC(Handle(), dc);
    for (const TCrumb& crumb : crumbs)
      if (x >= crumb.Bounds.left && x < crumb.Bounds.right) return crumb.Node;
    return std::nullopt;
  }
  // Counted from the last pixel row. Example: client height 400, row height 18: y 399 and y 382
  // give row 0, y 381 gives row 1.
  const int fromBottom = client.bottom - 1 - y;
  const auto row = static_cast<uint32_t>(fromBottom / rowHeight_);
  // A point on a row partly under the header finds nothing, matching NodeRect and Paint, which do
  // not draw such rows.
  if (client.bottom - static_cast<int>(row + 1) * rowHeight_ < headerHeight_) return std::nullopt;
  // The x coordinate is taken at the pixel's centre as a fraction of the client width.
  return FlameNodeAt(graph_, (x + 0.5) / client.right, row);
}

// An index outside the tree gives an empty string, which the tool tip then shows as empty.
std::string TFlameGraphView::NodeText(uint32_t node) const {
  if (node >= tree_.Nodes.size()) return {};
  const TCallTreeNode& n = tree_.Nodes[node];
  const int64_t all = tree_.Samples();
  const std::string name = NameOf(node);
  return Format("%s - total %lld (%.1f %%), self %lld (%.1f %%)", name.c_str(), static_cast<long long>(n.Total),
                Percent(n.Total, all), static_cast<long long>(n.Self), Percent(n.Self, all));
}

std::string TFlameGraphView::NameOf(uint32_t node) const {
  return node == 0 ? std::string(kAllSamplesCaption) : tree_.Procedure(tree_.Nodes[node]);
}

// Matched and Samples come from the last layout, so the figures follow the current zoom and
// search.
std::string TFlameGraphView::SearchShareText() const {
  return Format("\"%s\": %lld of %lld samples (%.1f %%)", search_.c_str(), static_cast<long long>(graph_.Matched),
                static_cast<long long>(graph_.Samples), Percent(graph_.Matched, graph_.Samples));
}

// The same path as Crumbs, as plain text joined with the separator; the search share follows after
// six spaces only when a search is set.
std::string TFlameGraphView::HeaderText() const {
  std::string text;
  if (tree_.Nodes.empty()) return text;
  std::vector<uint32_t> path = FlamePath(tree_, zoom_);
  path.insert(path.begin(), 0);
  for (uint32_t node : path) {
    if (!text.empty()) text += kCrumbSeparator;
    text += NameOf(node);
  }
  if (!search_.empty()) text += "      " + SearchShareText();
  return text;
}

void TFlameGraphView::Paint(HDC target) {
  const RECT client = ClientRect();
  // A minimised or zero-sized window draws nothing.
  if (client.right <= 0 || client.bottom <= 0) return;
  // Everything is drawn into an off-screen bitmap and copied once at the end, so the window does
  // not flicker.
  const TOffscreenPaint offscreen(target, client.right, client.bottom);
  const HDC dc = offscreen.Dc();
  SelectObject(dc, font_);
  const auto fill = [dc](const RECT& r, COLORREF c) { FillSolid(dc, r, c); };
  fill(client, GetSysColor(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);

  // The breadcrumb, the zoomed node's last piece in bold type, and the search's share after it.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  const std::vector<TCrumb> crumbs = Crumbs(dc);
  const int separator = TextSize(dc, kCrumbSeparator).cx;
  for (size_t i = 0; i < crumbs.size(); ++i) {
    const uint32_t node = crumbs[i].Node;
    const std::wstring text = Widen(NameOf(node));
    RECT r = crumbs[i].Bounds;
    // Every crumb but the last is drawn in the hot-light colour, as a link that zooms out; the
    // last, the zoomed node, is drawn in plain text colour.
    SetTextColor(dc, i + 1 < crumbs.size() ? GetSysColor(COLOR_HOTLIGHT) : GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (i + 1 < crumbs.size()) {
      RECT s{r.right, 0, r.right + separator, headerHeight_};
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      DrawTextW(dc, Widen(kCrumbSeparator).c_str(), -1, &s, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
  }
  if (!search_.empty() && !crumbs.empty()) {
    const std::wstring share = Widen(SearchShareText());
    // The share starts 24 scaled pixels after the last crumb and is cut with an ellipsis at the
    // right edge.
    RECT r{crumbs.back().Bounds.right + ScalePx(24), 0, client.right, headerHeight_};
    SetTextColor(dc, kFlameMatchColor);
    DrawTextW(dc, share.c_str(), static_cast<int>(share.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }

  // The rectangles, a pixel apart, with their names where they fit.
  SetTextColor(dc, RGB(0, 0, 0));
  // Rectangles narrower than 28 scaled pixels get no label.
  const int minLabel = ScalePx(28);
  for (const TFlameRect& r : graph_.Rects) {
    const int bottom = client.bottom - static_cast<int>(r.Row) * rowHeight_;
    const int top = bottom - rowHeight_;
    if (top < headerHeight_) break;  // rows in order: every later one is higher still
    const int left = static_cast<int>(r.Left * client.right + 0.5);
    const int right = static_cast<int>((r.Left + r.Width) * client.right + 0.5);
    // The top pixel and the rightmost pixel of each rectangle are left blank to make the gaps; max
    // keeps a rectangle at least one pixel wide even when rounding gives zero width.
    RECT box{left, top + 1, std::max(left + 1, right - 1), bottom};
    COLORREF color = r.Kind == TCodeKind::User      ? kFlameUserColor
                     : r.Kind == TCodeKind::Library ? kFlameLibraryColor
                                                    : kFlameSystemColor;
    // A search match overrides the colour of the kind of code.
    if (r.Match) color = kFlameMatchColor;
    fill(box, color);
    if (box.right - box.left < minLabel) continue;
    const std::wstring text = Widen(NameOf(r.Node));
    RECT label{box.left + ScalePx(3), box.top, box.right - ScalePx(2), box.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }

  offscreen.CopyTo(target, client);
}

LRESULT TFlameGraphView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      Paint(dc);
      EndPaint(Handle(), &ps);
      return 0;
    }
    // Paint fills the whole client area itself, so the background erase is skipped to avoid
    // flicker.
    case WM_ERASEBKGND:
      return 1;
    // The minimum rectangle width depends on the client width, so a resize lays the graph out
    // again.
    case WM_SIZE:
      Relayout();
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS;
    case WM_LBUTTONDOWN: {
      SetFocus(Handle());
      // Coordinates are cast to short so that negative values keep their sign. A click on a crumb
      // zooms out to that node; a click on the zoomed node does nothing.
      if (const std::optional<uint32_t> node = NodeAt(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))))
        ZoomTo(*node);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE || wp == VK_BACK) {
        ZoomOut();
        return 0;
      }
      // Enter opens a procedure only below the root, because node 0 names no procedure; otherwise
      // the key goes on to default handling.
      if (wp == VK_RETURN && OnOpen && zoom_ != 0 && zoom_ < tree_.Nodes.size()) {
        OnOpen(tree_.Procedure(tree_.Nodes[zoom_]));
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      const std::optional<uint32_t> node = NodeAt(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      // The tip is popped only when the pointer moves to another node or off the graph, not on
      // every move within a rectangle.
      if (node != tipNode_) {
        tipNode_ = node;
        // The tip shows again with the new node's text.
        if (tooltip_) SendMessageW(tooltip_, TTM_POP, 0, 0);
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      // The text is kept in tipText_ because the tool tip reads lpszText after this handler
      // returns.
      if (header->hwndFrom == tooltip_ && header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lp);
        tipText_ = tipNode_ ? Widen(NodeText(*tipNode_)) : std::wstring();
        info->lpszText = tipText_.data();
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
