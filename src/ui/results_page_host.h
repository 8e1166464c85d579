// What a results page asks of the window it lives in: the display toggles, the source lookup and
// the image list. The page and the form inside it know the window only through this.
#pragma once

#include <string>

#include "engine/profiling_data.h"
#include "engine/results_filter.h"
#include "engine/user_code.h"

namespace quarvel::ui {

class TImageList;

// What a results page asks of the window it lives in.
class TResultsPageHost {
 public:
  virtual ~TResultsPageHost() = default;
  virtual bool ShowBars() const = 0;     // "Show Ratio Bars" checked
  virtual bool ShowSource() const = 0;   // "Show Source Location" checked
  virtual bool ShowCallers() const = 0;  // "Show Callers" checked
  // The full name of a unit's source file (the source name as the debug information gives it, for
  // example "Main.pas"), or empty when it cannot be found.
  virtual std::string FindSourceFile(const std::string& sourceName) const = 0;
  virtual TImageList* Images() const = 0;
  // The page turned its tree to a depth and filter of its own (to show a procedure there): the
  // window's depth and filter lists follow.
  virtual void DepthAndFilterShown(TResultsDepth depth, const std::string& filterText) {
    (void)depth;
    (void)filterText;
  }
  // What the page offers the window changed (its view, and with it whether it has a depth and a
  // filter): the window asks it again.
  virtual void ContentChanged() {}
  // What is the user's own code in results, for the "my code" views: the project's patterns and
  // the units whose source files are found.
  virtual TUserCode UserCode(const TProfilingData& results) const {
    (void)results;
    return {};
  }
};

}  // namespace quarvel::ui
