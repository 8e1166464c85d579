// TSourceView: a read-only view of a source file. Line numbers in a gutter, Pascal highlighting,
// a whole-line selection drawn in tool-tip colours, and a hint (the file's name, say) as tool tip.
#pragma once

#include <string>
#include <vector>

#include "ui/model/pascal_tokenizer.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

// Colours of the highlighting: comments, numbers and symbols navy, strings red.
inline constexpr COLORREF kSourceCommentColor = RGB(0, 0, 160);
inline constexpr COLORREF kSourceStringColor = RGB(255, 0, 0);
inline constexpr int kSourceTabWidth = 3;

class TSourceView : public TWindow {
 public:
  explicit TSourceView(std::string name = {});
  ~TSourceView() override;
  void Create(HWND parent, int x, int y, int width, int height);

  // Replaces the text (UTF-8; line breaks CR LF, LF or CR). Tabs are expanded to the tab width.
  void SetText(std::string_view text);
  // Loads a file (bytes in the system ANSI code page); false when it cannot be read.
  bool LoadFromFile(const std::string& fileName);
  int LineCount() const { return static_cast<int>(lines_.size()); }
  const std::string& Line(int index) const { return lines_[static_cast<size_t>(index)]; }

  // 1-based first visible line.
  int TopLine() const { return topLine_; }
  void SetTopLine(int line);
  // Selects whole lines: from the start of `first` to the start of the line after `last` (1-based).
  void SelectLines(int first, int last);
  void ClearSelection();
  int SelectionFirst() const { return selFirst_; }
  int SelectionLast() const { return selLast_; }
  void SetHint(const std::string& hint);
  int GutterWidth() const { return gutterWidth_; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCreated() override;

 private:
  void Measure();
  void UpdateScrollBars();
  int PageLines() const;
  void Paint(HDC dc, const RECT& update);
  std::vector<std::string> lines_;
  std::vector<TPascalLineState> states_;  // state at the start of each line
  HFONT font_, boldFont_, italicFont_, gutterFont_;
  int lineHeight_ = 16, charWidth_ = 8, gutterWidth_ = 30;
  int topLine_ = 1;
  int leftPixel_ = 0;
  int widestLine_ = 0;
  int selFirst_ = 0, selLast_ = 0;
  HWND tooltip_ = nullptr;
  std::wstring hint_;
};

}  // namespace quarvel::ui
