// TFlameGraphView: a call tree drawn as a flame graph. The zoomed node spans the bottom row, its
// callees stand on the rows above, each as wide as its share of the samples. A click zooms to the
// node under the pointer, Esc or Backspace zooms out one level, and the breadcrumb at the top (the
// path from the root to the zoomed node) zooms out to any of its nodes. A search marks the
// procedures holding its text and shows their share. Enter opens the zoomed procedure elsewhere. The tool tip names the
// node under the pointer with its total and self samples. Colours tell the user's code from the library's and from the
// system's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/flame_graph.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

// Fill colours by kind of code, and of the rectangles the search marks.
inline constexpr COLORREF kFlameUserColor = RGB(244, 164, 96);
inline constexpr COLORREF kFlameLibraryColor = RGB(120, 170, 226);
inline constexpr COLORREF kFlameSystemColor = RGB(196, 196, 196);
inline constexpr COLORREF kFlameMatchColor = RGB(230, 80, 200);

class TFlameGraphView : public TWindow {
 public:
  explicit TFlameGraphView(std::string name = {});
  ~TFlameGraphView() override;
  void Create(HWND parent, int x, int y, int width, int height);

  // Shows a tree (kept by the view), zoomed to its root, the search kept.
  void SetTree(TCallTree tree);
  const TCallTree& Tree() const { return tree_; }
  void ZoomTo(uint32_t node);
  // One level towards the root; false at the root.
  bool ZoomOut();
  uint32_t Zoom() const { return zoom_; }
  void SetSearch(std::string text);
  const TFlameGraph& Graph() const { return graph_; }

  // The node's rectangle in client pixels, or nothing when the graph does not show it.
  std::optional<RECT> NodeRect(uint32_t node) const;
  // The node at a client point (the breadcrumb's nodes too), or nothing.
  std::optional<uint32_t> NodeAt(int x, int y) const;
  // "Unit.Proc - total 1,234 (12.3 %), self 56 (0.5 %)" for a node; the root: all samples.
  std::string NodeText(uint32_t node) const;
  // The breadcrumb's and the search's line above the graph.
  std::string HeaderText() const;

  int RowHeight() const { return rowHeight_; }
  // Enter: the zoomed procedure is asked to be opened elsewhere (in the results tree).
  std::function<void(const std::string& procedure)> OnOpen;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCreated() override;

 private:
  void Relayout();
  // A node's name as the graph shows it: the root is all samples.
  std::string NameOf(uint32_t node) const;
  // The search's share: "\"text\": 5 of 7 samples (71.4 %)".
  std::string SearchShareText() const;
  void Paint(HDC dc);
  // The breadcrumb's pieces: their nodes and their extents on the header line.
  struct TCrumb {
    uint32_t Node;
    RECT Bounds;
  };
  std::vector<TCrumb> Crumbs(HDC dc) const;

  TCallTree tree_;
  TFlameGraph graph_;
  uint32_t zoom_ = 0;
  std::string search_;
  HFONT font_ = nullptr;
  int rowHeight_ = 18;
  int headerHeight_ = 22;
  HWND tooltip_ = nullptr;
  std::wstring tipText_;
  std::optional<uint32_t> tipNode_;
};

}  // namespace quarvel::ui
