// The comparison page: two runs' results compared procedure by procedure, as quarvel-cli diff
// compares them. Each row is a procedure sampled in either run, with its samples and its share of
// all samples in each, and the change of the share in percentage points: increases in red,
// decreases in green, changes under the noise floor in grey. The rows come largest increase first;
// every column sorts.
#pragma once

#include <memory>
#include <string>

#include "engine/results_diff.h"
#include "ui/controls/page_group.h"

namespace quarvel::ui {

class TITreeView;

inline constexpr COLORREF kDiffIncreaseColor = RGB(192, 0, 0);
inline constexpr COLORREF kDiffDecreaseColor = RGB(0, 128, 0);

class TDiffPage : public TXPageContent {
 public:
  // Adds a page to group (a close button on its tab, captioned "baseName -> newName"), comparing
  // base (the earlier run) with now. The page is not activated; the group owns what this returns.
  static TDiffPage& Add(TXPageGroup& group, const TProfilingData& base, const TProfilingData& now,
                        const std::string& baseName, const std::string& newName);
  ~TDiffPage() override;

  TXPage& Page() const { return *page_; }
  const TResultsDiff& Diff() const { return diff_; }
  TITreeView& Rows() const { return *rows_; }
  void FillPage();
  // The comparison page shown by a page of the group, or nullptr.
  static TDiffPage* FromPage(TXPage* page);

 private:
  TDiffPage() = default;
  TXPage* page_ = nullptr;
  TResultsDiff diff_;
  std::unique_ptr<TITreeView> rows_;
};

}  // namespace quarvel::ui
