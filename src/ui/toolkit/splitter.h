// TSplitter: a thin horizontal bar between two stacked controls that the user drags up or down to
// give one of them (the target) more or less height. The splitter does not move anything itself:
// it reports the target's new height and the owner lays its controls out again.
#pragma once

#include <functional>
#include <string>

#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TSplitter : public TWindow {
 public:
  explicit TSplitter(std::string name = {}) : TWindow(std::move(name)) {}
  ~TSplitter() override;
  void Create(HWND parent, int x, int y, int width, int height);

  // Whether the target lies above the bar (dragging down makes it taller) or below it.
  bool TargetAbove = true;
  // The target's height when a drag starts, and the height the drag asks for (never below 0).
  std::function<int()> TargetHeight;
  std::function<void(int)> OnMoved;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  bool dragging_ = false;
  int startY_ = 0;       // screen coordinate of the press
  int startHeight_ = 0;  // the target's height then
};

}  // namespace quarvel::ui
