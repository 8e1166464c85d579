// The gallery: a top-level window with a tool bar, a menu and a page group of three pages showing
// every in-house control with results-like data. Used by the UI tests and for screenshots.
#pragma once

#include <memory>
#include <string>

#include "ui/controls/page_group.h"
#include "ui/controls/source_view.h"
#include "ui/controls/tree_view.h"
#include "ui/controls/virtual_grid.h"
#include "ui/toolkit/actions.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

// What a results-like tree node stands for; owned by its node, freed in OnFreeNode.
struct TGalleryEntity {
  int Kind;  // 0 module, 1 unit, 2 procedure, 3 line
  std::string Module, Unit, Proc;
  int Line = 0;
  int Samples = 0;
};

class TGallery {
 public:
  TGallery();
  ~TGallery();
  TWindow& Form() { return *form_; }
  TActionList& Actions() { return actions_; }
  TXPageGroup& Pages() { return *pages_; }
  TITreeView& Tree() { return *tree_; }
  TIVirtualGrid& Callers() { return *callers_; }
  TSourceView& Source() { return *source_; }
  TToolBar& ToolBar() { return *toolBar_; }
  // Fills the tree's top level (modules, each with a placeholder child when it may have children).
  void BuildTree();
  int FreedEntities() const { return freed_; }

 private:
  void Layout();
  void FillChildren(TITreeNode& node);
  void RefreshCallers();
  void DrawRatio(TITreeView& tree, HDC dc, const RECT& cell, TITreeNode& node, int column, unsigned state);
  std::unique_ptr<TWindow> form_;
  TActionList actions_;
  std::unique_ptr<TMenu> mainMenu_;
  std::unique_ptr<TMenu> tabMenu_;
  std::unique_ptr<TToolBar> toolBar_;
  std::unique_ptr<TXPageGroup> pages_;
  std::unique_ptr<TITreeView> tree_;
  std::unique_ptr<TIVirtualGrid> callers_;
  std::unique_ptr<TSourceView> source_;
  std::unique_ptr<TIVirtualGrid> threads_;
  std::unique_ptr<TWindow> projectLabel_;
  HFONT formFont_;
  int total_ = 0;
  int freed_ = 0;
};

}  // namespace quarvel::ui
