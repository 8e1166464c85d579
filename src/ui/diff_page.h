// The comparison page: two runs' results compared module by module, unit by unit, procedure by
// procedure (the first depth shown) or line by line, as quarvel-cli diff compares them; the
// window's depth list chooses. Each row is an entity sampled in either run, with its samples and
// its share of all samples in each, and the change of the share in percentage points: increases in
// red, decreases in green, changes under the noise floor in grey. The rows come largest increase
// first; every column sorts. The page compares the runs as they were when it was made: it keeps
// the comparisons of every depth, not the results.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/results_diff.h"
#include "ui/controls/page_group.h"
#include "ui/page_content.h"

namespace quarvel::ui {

class TITreeView;

inline constexpr COLORREF kDiffIncreaseColor = RGB(192, 0, 0);
inline constexpr COLORREF kDiffDecreaseColor = RGB(0, 128, 0);

class TDiffPage : public TPageContent {
 public:
  // Adds a page to group (a close button on its tab, captioned "baseName -> newName"), comparing
  // base (the earlier run) with now. The page is not activated; the group owns what this returns.
  static TDiffPage& Add(TXPageGroup& group, const TProfilingData& base, const TProfilingData& now,
                        const std::string& baseName, const std::string& newName);
  ~TDiffPage() override;

  TXPage& Page() const override { return *page_; }
  // The comparison at the depth shown.
  const TResultsDiff& Diff() const { return diffs_[static_cast<size_t>(depth_)]; }
  TITreeView& Rows() const { return *rows_; }
  void FillPage();
  void Shown() override { FillPage(); }
  bool HasDepth() const override { return true; }
  TResultsDepth Depth() const override { return depth_; }
  // Shows the rows of a depth (there is no filter).
  void SetDepthAndFilter(TResultsDepth depth, const std::string& filterText) override;

 private:
  TDiffPage() = default;
  void FillRows();
  TXPage* page_ = nullptr;
  TResultsDepth depth_ = TResultsDepth::Procedures;
  std::array<TResultsDiff, 4> diffs_;  // by depth
  std::unique_ptr<TITreeView> rows_;
};

}  // namespace quarvel::ui
