/*
 * Implements TSourceView. SetText and LoadFromFile split the text into tab-expanded lines and
 * record the tokenizer state at the start of each line, so Paint can re-tokenize any visible line
 * on its own. Measure takes line height, character width and gutter width from the fonts, and
 * UpdateScrollBars maps topLine_ (1-based lines) to the vertical bar and leftPixel_ (pixels) to
 * the horizontal one. Paint draws everything into an offscreen buffer and copies only the update
 * rectangle out. WndProc turns scroll, wheel and key messages into SetTopLine calls or a new
 * leftPixel_.
 */
#include "ui/controls/source_view.h"

#include <commctrl.h>

#include <algorithm>

#include "base/strings.h"
#include "ui/toolkit/painting.h"
#include "ui/toolkit/scrolling.h"

namespace quarvel::ui {

namespace {

// Lines a wheel notch scrolls, whatever the system setting.
constexpr int kWheelLines = 3;

}  // namespace

TSourceView::TSourceView(std::string name)
    : TWindow(std::move(name)),
      font_(CreatePointFont(L"Courier New", 10)),
      boldFont_(CreatePointFont(L"Courier New", 10, true)),
      italicFont_(CreatePointFont(L"Courier New", 10, false, true)),
      gutterFont_(CreatePointFont(L"Terminal", 8)) {
  // One empty line with its state keeps LineCount at least 1 and states_ the same length as lines_
  // before any SetText.
  lines_.push_back({});
  states_.push_back(TPascalLineState::Normal);
}

// The window is destroyed before the four fonts it paints with are deleted.
TSourceView::~TSourceView() {
  Destroy();
  DeleteObject(font_);
  DeleteObject(boldFont_);
  DeleteObject(italicFont_);
  DeleteObject(gutterFont_);
}

void TSourceView::Create(HWND parent, int x, int y, int width, int height) {
  TCreateArgs args;
  args.Parent = parent;
  // The scroll bar styles give UpdateScrollBars its two bars to set.
  args.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL;
  args.X = x;
  args.Y = y;
  args.Width = width;
  args.Height = height;
  TWindow::Create(args);
}

// Measure returns early without a handle, so until this point the view uses the default metrics of
// its fields.
void TSourceView::OnCreated() {
  tooltip_ = CreateWindowTip(Handle());
  Measure();
}

void TSourceView::SetHint(const std::string& hint) {
  hint_ = Widen(hint);
  // The tooltip is active only while there is a hint to show.
  if (tooltip_) SendMessageW(tooltip_, TTM_ACTIVATE, !hint_.empty(), 0);
}

void TSourceView::SetText(std::string_view text) {
  lines_.clear();
  states_.clear();
  std::string line;
  auto flush = [&] {
    lines_.push_back(std::move(line));
    line.clear();
  };
  // A CR LF pair ends one line, as does a lone CR or LF; with a tab width of 3, "ab" plus a tab
  // gets one space (3 - 2 % 3) and an empty line gets three.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
    } else if (c == '\n') {
      flush();
    } else if (c == '\t') {
      size_t n = kSourceTabWidth - line.size() % kSourceTabWidth;
      line.append(n, ' ');
    } else {
      line += c;
    }
  }
  // Text ending in a break adds no empty last line, while empty text still gives one empty line:
  // "a\n" gives {"a"}, "" gives {""}.
  if (!line.empty() || lines_.empty()) flush();
  TPascalLineState state = TPascalLineState::Normal;
  std::vector<TPascalToken> tokens;
  widestLine_ = 0;
  // Each line's start state is stored before it is tokenized, and the state it ends in is carried
  // to the next line; the tokens themselves are discarded here.
  for (const std::string& l : lines_) {
    states_.push_back(state);
    tokens.clear();
    state = TokenizePascalLine(l, state, tokens);
    // widestLine_ counts bytes after tab expansion, which the scroll range multiplies by the
    // average character width.
    widestLine_ = std::max(widestLine_, static_cast<int>(l.size()));
  }
  // New text scrolls back to the top, clears the selection, and Measure resizes the gutter for the
  // new line count.
  topLine_ = 1;
  leftPixel_ = 0;
  selFirst_ = selLast_ = 0;
  Measure();
  Invalidate();
}

bool TSourceView::LoadFromFile(const std::string& fileName) {
  // Write sharing lets a file still open in another program be read.
  HANDLE file = CreateFileW(Widen(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  // A UTF-8 byte order mark is dropped and the rest is taken as UTF-8; any other file is converted
  // from the ANSI code page.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    SetText(std::string_view(bytes).substr(3));
  } else {
    SetText(AnsiToUtf8(bytes));
  }
  return true;
}

void TSourceView::Measure() {
  if (!Handle()) return;
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  lineHeight_ = tm.tmHeight;
  charWidth_ = tm.tmAveCharWidth;
  // The gutter fits the largest line number, with the left offset and a margin.
  SelectObject(dc, gutterFont_);
  // The widest line number is measured as all nines with as many digits as the line count, never
  // fewer than two: 250 lines measure "999", 7 lines "99".
  std::wstring digits(std::to_string(std::max<size_t>(lines_.size(), 10)).size(), L'9');
  SIZE size = {};
  GetTextExtentPoint32W(dc, digits.c_str(), static_cast<int>(digits.size()), &size);
  // The gutter is a 2 px offset, the digits and a 10 px margin, all scaled.
  gutterWidth_ = ScalePx(2) + size.cx + ScalePx(10);
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  UpdateScrollBars();
}

int TSourceView::PageLines() const {
  RECT r = ClientRect();
  // Only whole lines count, at least one: a 200 px high client with 16 px lines gives 12.
  return std::max(1, static_cast<int>(r.bottom) / std::max(1, lineHeight_));
}

void TSourceView::UpdateScrollBars() {
  if (!Handle()) return;
  SetScrollBar(Handle(), SB_VERT, 1, std::max(1, LineCount()), PageLines(), topLine_);
  RECT r = ClientRect();
  // The horizontal range covers the widest line plus the gutter, with the client width as its
  // page.
  SetScrollBar(Handle(), SB_HORZ, 0, widestLine_ * charWidth_ + gutterWidth_, std::max<int>(1, r.right), leftPixel_);
}

void TSourceView::SetTopLine(int line) {
  // Out-of-range lines clamp to 1 … LineCount, so callers may pass any value.
  line = std::clamp(line, 1, std::max(1, LineCount()));
  if (line == topLine_) return;
  topLine_ = line;
  UpdateScrollBars();
  Invalidate();
}

void TSourceView::SelectLines(int first, int last) {
  // A last line before the first collapses to the first; a first of 0 means no selection, since
  // Paint only shows lines when selFirst_ is above 0.
  selFirst_ = first;
  selLast_ = std::max(first, last);
  Invalidate();
}

void TSourceView::ClearSelection() { SelectLines(0, 0); }

void TSourceView::Paint(HDC target, const RECT& update) {
  RECT client = ClientRect();
  if (client.right <= 0 || client.bottom <= 0) return;
  // Drawing offscreen and copying once, with WM_ERASEBKGND suppressed, keeps the view from
  // flickering.
  const TOffscreenPaint offscreen(target, client.right, client.bottom);
  const HDC dc = offscreen.Dc();
  const auto fill = [dc](const RECT& r, COLORREF c) { FillSolid(dc, r, c); };
  fill(client, GetSysColor(COLOR_WINDOW));
  const COLORREF selBack = GetSysColor(COLOR_INFOBK), selText = GetSysColor(COLOR_INFOTEXT);
  std::vector<TPascalToken> tokens;
  SetBkMode(dc, TRANSPARENT);
  // Rows are drawn while their top is inside the client, so a partly visible last line is drawn
  // too.
  for (int i = 0; (i * lineHeight_) < client.bottom; ++i) {
    int lineNo = topLine_ + i;
    if (lineNo > LineCount()) break;
    int y = i * lineHeight_;
    const std::string& line = lines_[static_cast<size_t>(lineNo - 1)];
    bool selected = selFirst_ > 0 && lineNo >= selFirst_ && lineNo <= selLast_;
    if (selected) {
      RECT band{gutterWidth_, y, client.right, y + lineHeight_};
      fill(band, selBack);
    }
    tokens.clear();
    // Starting from the stored state colours lines inside a multi-line comment without tokenizing
    // the lines above them.
    TokenizePascalLine(line, states_[static_cast<size_t>(lineNo - 1)], tokens);
    // Text starts 2 px right of the gutter, shifted left by the horizontal scroll.
    int x = gutterWidth_ + ScalePx(2) - leftPixel_;
    for (const TPascalToken& t : tokens) {
      std::wstring text = Widen(std::string_view(line).substr(t.Start, t.Length));
      HFONT font = font_;
      COLORREF color = GetSysColor(COLOR_WINDOWTEXT);
      switch (t.Kind) {
        case TPascalTokenKind::Keyword:
          font = boldFont_;
          break;
        case TPascalTokenKind::Comment:
          font = italicFont_;
          color = kSourceCommentColor;
          break;
        case TPascalTokenKind::Number:
        case TPascalTokenKind::Symbol:
          color = kSourceCommentColor;
          break;
        case TPascalTokenKind::String:
          color = kSourceStringColor;
          break;
        default:
          break;
      }
      // On selected lines every token takes the tooltip text colour, whatever its kind.
      if (selected) color = selText;
      SelectObject(dc, font);
      SetTextColor(dc, color);
      SIZE size = {};
      // Width is measured in the token's own font; tokens wholly under the gutter or past the
      // right edge are skipped, but x still advances by their width.
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      if (x + size.cx > gutterWidth_ && x < client.right) {
        TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
      }
      x += size.cx;
    }
  }
  // The gutter over the text's left edge.
  RECT gutter{0, 0, gutterWidth_, client.bottom};
  // Painting the gutter after the text covers text scrolled left under it.
  fill(gutter, GetSysColor(COLOR_BTNFACE));
  // A one-pixel shadow line marks the gutter's right edge.
  RECT edge{gutterWidth_ - 1, 0, gutterWidth_, client.bottom};
  fill(edge, GetSysColor(COLOR_BTNSHADOW));
  SelectObject(dc, gutterFont_);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  for (int i = 0; (i * lineHeight_) < client.bottom; ++i) {
    int lineNo = topLine_ + i;
    if (lineNo > LineCount()) break;
    std::wstring number = std::to_wstring(lineNo);
    // Numbers are right-aligned, 5 px short of the gutter's edge.
    RECT r{ScalePx(2), i * lineHeight_, gutterWidth_ - ScalePx(5), (i + 1) * lineHeight_};
    DrawTextW(dc, number.c_str(), -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  offscreen.CopyTo(target, update);
}

LRESULT TSourceView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      Paint(dc, ps.rcPaint);
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Returning 1 leaves the background alone; Paint fills the whole client itself.
      return 1;
    case WM_SIZE:
      // A new size changes PageLines and the horizontal page, so both bars are reset.
      UpdateScrollBars();
      Invalidate();
      break;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->hwndFrom == tooltip_ && nm->code == TTN_GETDISPINFOW) {
        // The tooltip is handed a pointer into hint_, so the hint text is read from the view's own
        // buffer.
        reinterpret_cast<NMTTDISPINFOW*>(lp)->lpszText = hint_.data();
        return 0;
      }
      break;
    }
    case WM_GETDLGCODE:
      // Asking for arrow keys keeps dialog navigation from taking them, so they reach WM_KEYDOWN.
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
      SetFocus(Handle());
      return 0;
    case WM_VSCROLL: {
      TScrollAxis lines{topLine_, 1, PageLines(), 1, LineCount()};
      // SetTopLine clamps the target to the valid lines.
      if (std::optional<int> line = ScrollBarTarget(Handle(), SB_VERT, wp, lines)) SetTopLine(*line);
      return 0;
    }
    case WM_HSCROLL: {
      // The horizontal bar has no edge commands: SB_LEFT and SB_RIGHT leave the text where it is.
      TScrollAxis pixels{leftPixel_, charWidth_, static_cast<int>(ClientRect().right), leftPixel_, leftPixel_};
      int x = ScrollBarTarget(Handle(), SB_HORZ, wp, pixels).value_or(leftPixel_);
      // The offset stays between 0 and the widest line's width in pixels.
      leftPixel_ = std::clamp(x, 0, std::max(0, widestLine_ * charWidth_));
      UpdateScrollBars();
      Invalidate();
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three lines per notch; SetTopLine clamps past either end.
      SetTopLine(topLine_ + WheelDistance(wp, kWheelLines));
      return 0;
    case WM_KEYDOWN: {
      // Home and End go to the first and last line only with Ctrl; alone they move nothing.
      const int top = topLine_;
      const bool ctrl = GetKeyState(VK_CONTROL) < 0;
      // Without Ctrl, the Home and End targets are the current top line, so those keys move
      // nothing.
      TScrollAxis lines{top, 1, PageLines(), ctrl ? 1 : top, ctrl ? LineCount() : top};
      if (std::optional<int> line = NavigationKeyTarget(wp, TNavigationKeys::nkVertical, lines)) {
        SetTopLine(*line);
        return 0;
      }
      // Keys NavigationKeyTarget does not handle go on to TWindow.
      break;
    }
    default:
      break;
  }
  return TWindow::WndProc(msg, wp, lp);
}

}  // namespace quarvel::ui
