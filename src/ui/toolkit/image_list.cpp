/*
 * Builds the program's image list by painting each named glyph in code. The constructor draws each
 * index of kImageNames through TPainter onto a bitmap filled with the mask colour, using a world
 * transform that scales the 16-unit design grid to the scaled size. It then adds the bitmap
 * masked, so the background becomes transparent. DrawGlyph maps an index to its picture, so its
 * cases follow the order of kImageNames. IndexOf turns a name into that index, Draw paints an
 * entry normally or greyed, and ProgramImages keeps one shared list.
 */
#include "ui/toolkit/image_list.h"

#include <cmath>

#include "base/strings.h"

namespace quarvel::ui {

namespace {

// The mask colour: pixels left in it become transparent through ImageList_AddMasked, so a glyph
// that paints this colour gets holes.
constexpr COLORREF kMask = RGB(255, 0, 255);

// Drawing on a 16x16 design grid; the world transform scales it to the DPI.
struct TPainter {
  // Borrowed from the caller. Each helper creates its GDI objects, selects them only for its own
  // call and deletes them before returning, so the DC's selected objects end as they were.
  HDC dc;
  void Fill(int l, int t, int r, int b, COLORREF color) const {
    RECT rc{l, t, r, b};
    HBRUSH br = CreateSolidBrush(color);
    FillRect(dc, &rc, br);
    DeleteObject(br);
  }
  // FrameRect draws a one-unit border inside the rectangle, so Box fills and frames the same area.
  void Frame(int l, int t, int r, int b, COLORREF color) const {
    RECT rc{l, t, r, b};
    HBRUSH br = CreateSolidBrush(color);
    FrameRect(dc, &rc, br);
    DeleteObject(br);
  }
  void Box(int l, int t, int r, int b, COLORREF fill, COLORREF frame) const {
    Fill(l, t, r, b, fill);
    Frame(l, t, r, b, frame);
  }
  // Polygon fills with the selected brush and outlines with the selected pen. Both are swapped in
  // and the previous objects are put back before deletion, because a selected object should not be
  // deleted.
  void Poly(std::initializer_list<POINT> pts, COLORREF fill, COLORREF frame) const {
    HBRUSH br = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, frame);
    HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
    Polygon(dc, pts.begin(), static_cast<int>(pts.size()));
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(br);
    DeleteObject(pen);
  }
  // Polyline uses only the pen, so no brush is selected here.
  void Line(std::initializer_list<POINT> pts, COLORREF color, int width = 1) const {
    HPEN pen = CreatePen(PS_SOLID, width, color);
    HGDIOBJ op = SelectObject(dc, pen);
    Polyline(dc, pts.begin(), static_cast<int>(pts.size()));
    SelectObject(dc, op);
    DeleteObject(pen);
  }
  // Shares its name with the GDI call, so the body reaches the GDI call through :: instead of
  // calling itself.
  void Ellipse(int l, int t, int r, int b, COLORREF fill, COLORREF frame) const {
    HBRUSH br = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, frame);
    HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
    ::Ellipse(dc, l, t, r, b);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(br);
    DeleteObject(pen);
  }
  // A negative height asks for that character height. Text is not antialiased because blended edge
  // pixels would mix with the mask-coloured background and survive the mask as a fringe.
  void Text(int l, int t, int r, int b, const wchar_t* text, COLORREF color, int height, bool bold) const {
    HFONT font = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                             NONANTIALIASED_QUALITY, 0, L"Arial");
    HGDIOBJ of = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    RECT rc{l, t, r, b};
    DrawTextW(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, of);
    DeleteObject(font);
  }
};

// Near-black outline colour shared by several glyphs.
const COLORREF kInk = RGB(40, 40, 40);

// The dark back with its tab goes first and the lighter slanted front over it; in the other order
// the front would be hidden.
void DrawFolder(const TPainter& p, COLORREF body, COLORREF dark) {
  p.Poly({{1, 3}, {6, 3}, {7, 5}, {14, 5}, {14, 13}, {1, 13}}, dark, dark);
  p.Poly({{1, 13}, {3, 7}, {15, 7}, {13, 13}}, body, dark);
}

void DrawDisk(const TPainter& p, COLORREF body, COLORREF dark) {
  p.Box(1, 1, 15, 15, body, dark);
  p.Box(4, 1, 12, 6, RGB(245, 245, 245), dark);
  p.Fill(9, 2, 11, 5, dark);
  p.Box(3, 9, 13, 15, RGB(230, 230, 230), dark);
}

// Four thick spokes, then a solid disc over their middle and a white hub, leaving only the spoke
// ends visible as teeth.
void DrawGear(const TPainter& p, COLORREF color) {
  p.Line({{8, 1}, {8, 15}}, color, 2);
  p.Line({{1, 8}, {15, 8}}, color, 2);
  p.Line({{3, 3}, {13, 13}}, color, 2);
  p.Line({{13, 3}, {3, 13}}, color, 2);
  p.Ellipse(3, 3, 13, 13, color, color);
  p.Ellipse(6, 6, 10, 10, RGB(255, 255, 255), color);
}

// A white sheet ruled every 2 units, from 3 below the top to above the bottom border; DrawPage(p,
// 2, 1, 14, 15) rules y = 4, 6, 8, 10 and 12.
void DrawPage(const TPainter& p, int l, int t, int r, int b) {
  p.Box(l, t, r, b, RGB(255, 255, 255), RGB(90, 90, 110));
  for (int y = t + 3; y < b - 2; y += 2) p.Line({{l + 2, y}, {r - 2, y}}, RGB(150, 160, 190));
}

// Each case draws the image at that index of kImageNames, as the trailing names show. An index
// without a case leaves the bitmap entirely in the mask colour, so that entry is empty.
void DrawGlyph(const TPainter& p, int index) {
  const COLORREF yellow = RGB(250, 210, 90), yellowDark = RGB(180, 130, 30);
  const COLORREF blue = RGB(110, 150, 230), blueDark = RGB(40, 70, 160);
  switch (index) {
    case 0: DrawFolder(p, yellow, yellowDark); break;                       // SB_STD_OPEN
    case 1: DrawDisk(p, RGB(90, 110, 160), RGB(40, 50, 90)); break;         // SB_STD_SAVE
    case 2: DrawFolder(p, blue, blueDark); break;                           // SB_STD_OPEN_BLUE
    case 3: DrawDisk(p, blue, blueDark); break;                             // SB_STD_SAVE_BLUE
    case 4: p.Poly({{4, 2}, {13, 8}, {4, 14}}, RGB(60, 180, 70), RGB(20, 110, 30)); break;  // SB_PLAY_PLAY
    case 5: p.Box(3, 3, 13, 13, RGB(220, 60, 50), RGB(140, 20, 20)); break;  // SB_PLAY_STOP
    case 6:                                                                 // SB_PLAY_PAUSE
      p.Box(3, 3, 7, 13, RGB(70, 110, 210), RGB(30, 50, 130));
      p.Box(9, 3, 13, 13, RGB(70, 110, 210), RGB(30, 50, 130));
      break;
    case 7:                                                                 // SB_STD_BARCHART
      p.Line({{1, 1}, {1, 14}, {15, 14}}, kInk);
      p.Box(3, 8, 6, 14, RGB(220, 70, 60), kInk);
      p.Box(7, 4, 10, 14, RGB(80, 170, 80), kInk);
      p.Box(11, 6, 14, 14, RGB(80, 110, 210), kInk);
      break;
    case 8:                                                                 // SB_STD_TREE
      p.Line({{3, 4}, {3, 12}, {8, 12}}, kInk);
      p.Line({{3, 7}, {8, 7}}, kInk);
      p.Box(1, 1, 6, 5, yellow, yellowDark);
      p.Box(8, 5, 14, 9, RGB(150, 190, 240), blueDark);
      p.Box(8, 10, 14, 14, RGB(150, 190, 240), blueDark);
      break;
    case 9:                                                                 // SB_LINE_HIGHLIGHT
      DrawPage(p, 2, 1, 14, 15);
      p.Fill(3, 7, 13, 10, RGB(255, 240, 120));
      p.Line({{4, 8}, {12, 8}}, RGB(200, 30, 30));
      break;
    case 10:                                                                // SB_STD_CALCULATOR
      p.Box(2, 1, 14, 15, RGB(200, 200, 210), RGB(70, 70, 90));
      p.Box(4, 3, 12, 6, RGB(200, 230, 200), RGB(70, 90, 70));
      // Six keys, each 2 units square: rows at y 8 and 11, columns at x 4, 7 and 10.
      for (int y = 8; y <= 12; y += 3)
        for (int x = 4; x <= 10; x += 3) p.Fill(x, y, x + 2, y + 2, kInk);
      break;
    case 11:                                                                // SB_HELP_HINT
      p.Ellipse(1, 1, 15, 15, RGB(70, 120, 220), RGB(30, 60, 150));
      p.Text(1, 1, 15, 15, L"?", RGB(255, 255, 255), 12, true);
      break;
    case 12:                                                                // SB_COMPILE2
      DrawGear(p, RGB(100, 100, 120));
      p.Poly({{9, 9}, {15, 9}, {12, 15}}, RGB(60, 180, 70), RGB(20, 110, 30));
      break;
    case 13:                                                                // SB_STD_CANCEL
      p.Line({{3, 3}, {13, 13}}, RGB(210, 40, 40), 3);
      p.Line({{13, 3}, {3, 13}}, RGB(210, 40, 40), 3);
      break;
    case 14:                                                                // sb_compile1
      DrawGear(p, RGB(90, 120, 170));
      break;
    case 15:                                                                // Sb_Std_Cut
      p.Line({{4, 1}, {10, 10}}, kInk, 1);
      p.Line({{12, 1}, {6, 10}}, kInk, 1);
      p.Ellipse(2, 9, 7, 15, RGB(255, 255, 255), RGB(200, 40, 40));
      p.Ellipse(9, 9, 14, 15, RGB(255, 255, 255), RGB(200, 40, 40));
      break;
    case 16:                                                                // Sb_Std_Copy
      DrawPage(p, 1, 1, 10, 12);
      DrawPage(p, 6, 4, 15, 15);
      break;
    case 17:                                                                // Sb_Std_Paste
      p.Box(1, 2, 12, 15, RGB(200, 150, 90), RGB(120, 80, 30));
      p.Box(4, 1, 9, 4, RGB(180, 180, 180), kInk);
      DrawPage(p, 7, 6, 15, 15);
      break;
    case 18:                                                                // Sb_Std_Undo
      p.Line({{4, 6}, {10, 6}, {13, 9}, {13, 11}, {10, 14}, {6, 14}}, RGB(40, 90, 190), 2);
      p.Poly({{1, 6}, {6, 2}, {6, 10}}, RGB(40, 90, 190), RGB(40, 90, 190));
      break;
    case 19:                                                                // SB_STD_MODIFY
      DrawPage(p, 1, 1, 11, 15);
      p.Poly({{13, 2}, {15, 4}, {8, 11}, {5, 12}, {6, 9}}, RGB(250, 200, 80), RGB(150, 100, 20));
      p.Line({{6, 10}, {7, 11}}, kInk);
      break;
    case 20:                                                                // SB_STD_ADD
      p.Poly({{6, 1}, {10, 1}, {10, 6}, {15, 6}, {15, 10}, {10, 10}, {10, 15}, {6, 15}, {6, 10}, {1, 10}, {1, 6},
              {6, 6}},
             RGB(70, 180, 80), RGB(20, 110, 30));
      break;
    case 21:                                                                // SB_STD_REMOVE
      p.Box(1, 6, 15, 10, RGB(225, 70, 60), RGB(140, 20, 20));
      break;
    case 22:                                                                // SB_ARROW_UP
      p.Poly({{8, 1}, {15, 8}, {11, 8}, {11, 15}, {5, 15}, {5, 8}, {1, 8}}, RGB(90, 140, 230), blueDark);
      break;
    case 23:                                                                // SB_ARROW_DOWN
      p.Poly({{8, 15}, {15, 8}, {11, 8}, {11, 1}, {5, 1}, {5, 8}, {1, 8}}, RGB(90, 140, 230), blueDark);
      break;
    case 24:                                                                // SB_SORT_ASC
    case 25:                                                                // SB_SORT_DESC
      for (int i = 0; i < 4; ++i) {
        // Bars on rows 3 units apart from y 2 grow for ascending (2, 4, 6, 8) and shrink for
        // descending (8, 6, 4, 2).
        const int length = index == 24 ? 2 + 2 * i : 8 - 2 * i;
        p.Fill(1, 2 + 3 * i, 1 + length, 4 + 3 * i, kInk);
      }
      // The arrow head points down for ascending and up for descending.
      if (index == 24) {
        p.Line({{12, 1}, {12, 14}}, blueDark, 2);
        p.Poly({{9, 11}, {15, 11}, {12, 15}}, blueDark, blueDark);
      } else {
        p.Line({{12, 2}, {12, 15}}, blueDark, 2);
        p.Poly({{9, 5}, {15, 5}, {12, 1}}, blueDark, blueDark);
      }
      break;
    default: break;
  }
}

}  // namespace

// size_ holds ScalePx(16), the side of every image, and is set before the list is created with it.
TImageList::TImageList() : TComponent("ImageList"), size_(ScalePx(16)) {
  // 24-bit colour plus a mask, with room reserved for all named images and growth by 4.
  list_ = ImageList_Create(size_, size_, ILC_COLOR24 | ILC_MASK, static_cast<int>(kImageNames.size()), 4);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // A fresh bitmap for each image, compatible with the screen like the memory DC it is drawn
  // through.
  for (size_t i = 0; i < kImageNames.size(); ++i) {
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size_, size_);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size_, size_};
    HBRUSH mask = CreateSolidBrush(kMask);
    // The background is filled before the transform is set, so it covers the full pixel size.
    FillRect(dc, &all, mask);
    DeleteObject(mask);
    // World transforms need the advanced graphics mode. At 24 pixels the scale is 1.5, so a Box
    // from 1 to 15 spans 1.5 to 22.5 pixels.
    SetGraphicsMode(dc, GM_ADVANCED);
    float scale = static_cast<float>(size_) / 16.0f;
    XFORM xf{scale, 0, 0, scale, 0, 0};
    SetWorldTransform(dc, &xf);
    DrawGlyph(TPainter{dc}, static_cast<int>(i));
    // Reset so the next image's background fill is again in pixels.
    ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
    // Deselected before the image list takes a copy and before the bitmap is deleted.
    SelectObject(dc, old);
    ImageList_AddMasked(list_, bitmap, kMask);
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TImageList::~TImageList() { ImageList_Destroy(list_); }

// Counts the entries in the list itself, and Draw uses this as its bound.
int TImageList::Count() const { return ImageList_GetImageCount(list_); }

// A linear search whose position is the image index, so "sb_std_save" gives 1.
int TImageList::IndexOf(std::string_view name) {
  for (size_t i = 0; i < kImageNames.size(); ++i) {
    if (SameTextAscii(kImageNames[i], name)) return static_cast<int>(i);
  }
  return -1;
}

void TImageList::Draw(HDC dc, int index, int x, int y, bool enabled) const {
  // Out-of-range indices, including IndexOf's -1, draw nothing.
  if (index < 0 || index >= Count()) return;
  if (enabled) {
    ImageList_Draw(list_, index, dc, x, y, ILD_TRANSPARENT);
  } else {
    IMAGELISTDRAWPARAMS params = {};
    params.cbSize = sizeof(params);
    params.himl = list_;
    params.i = index;
    params.hdcDst = dc;
    params.x = x;
    params.y = y;
    params.fStyle = ILD_TRANSPARENT;
    // ILS_SATURATE greys the image for the disabled look, keeping the same transparency as enabled
    // drawing.
    params.fState = ILS_SATURATE;
    ImageList_DrawIndirect(&params);
  }
}

// A function-local static: built on the first call, shared by every later caller, and destroyed at
// exit, which frees the list.
TImageList& ProgramImages() {
  static TImageList images;
  return images;
}

}  // namespace quarvel::ui
