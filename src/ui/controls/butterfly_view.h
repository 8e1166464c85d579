// TButterflyView: one procedure at a time between its callers and its callees. The list on the left
// holds every procedure of the call stacks with its total and self samples, the most costly first;
// choosing one fills the trees on the right: who called it (its callers, and theirs, upwards) and
// what it called (downwards), each counting only the samples through the chosen procedure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/profiling_data.h"
#include "ui/controls/call_tree_view.h"
#include "ui/controls/tree_view.h"
#include "ui/toolkit/window.h"

namespace quarvel::ui {

class TButterflyView : public TWindow {
 public:
  explicit TButterflyView(std::string name = {});
  ~TButterflyView() override;
  void Create(HWND parent, int x, int y, int width, int height);

  // Lists the procedures of results (borrowed: they must outlive their use here) with the samples
  // of one thread (a thread number of the call stacks) or all; the first procedure is chosen.
  void SetResults(const TProfilingData& results, std::optional<uint32_t> thread);
  // Lets the results go: nothing listed, nothing chosen.
  void Clear();
  // Chooses a procedure by its name ("Unit.Proc", "module!Export"); false when it is not listed.
  bool SelectProcedure(const std::string& procedure);
  const std::string& Procedure() const { return procedure_; }

  TITreeView& Procedures() const { return *procedures_; }
  TCallTreeView& Callers() const { return *callers_; }
  TCallTreeView& Callees() const { return *callees_; }
  // Whether the ratio columns draw their bars (the window's "Show Ratio Bars").
  std::function<bool()> ShowBars;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Layout();
  void Show(const std::string& procedure);

  const TProfilingData* results_ = nullptr;
  std::optional<uint32_t> thread_;
  std::string procedure_;
  std::unique_ptr<TITreeView> procedures_;
  std::unique_ptr<TWindow> callersLabel_, calleesLabel_;
  std::unique_ptr<TCallTreeView> callers_, callees_;
};

}  // namespace quarvel::ui
