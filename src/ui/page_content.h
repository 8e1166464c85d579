// What the main window asks of the content of a page in its page group, besides the Project page.
// The window reaches every page through this, without knowing what the page shows: it enables the
// page commands a page answers for and hands those commands to it, shows the depth and filter lists
// for a page that has them, and tells the page when it is shown or the display toggles change.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/profile_exports.h"
#include "engine/results_filter.h"
#include "ui/controls/page_group.h"
#include "ui/model/command_table.h"

namespace quarvel {
class TProfilingData;
}

namespace quarvel::ui {

class TPageContent : public TXPageContent {
 public:
  virtual TXPage& Page() const = 0;

  // The page became the active page or was resized: it fills the page and applies the window's
  // display toggles.
  virtual void Shown() = 0;
  // The window's display toggles (ratio bars, source, callers) changed.
  virtual void DisplayChanged() {}

  // The depth list (Modules, Units, Procedures, Lines) and the filter list, for a page that has
  // them: the page keeps its own depth and filter, and the lists show them while it is active.
  virtual bool HasDepth() const { return false; }
  virtual bool HasFilter() const { return false; }
  virtual TResultsDepth Depth() const { return TResultsDepth::Modules; }
  virtual const std::string& FilterText() const;
  // The filter list's items for a depth.
  virtual std::vector<std::string> FilterItems(TResultsDepth depth) const;
  virtual void SetDepthAndFilter(TResultsDepth depth, const std::string& filterText);
  virtual void SetFilter(const std::string& filterText);

  // The page commands it answers for; the window calls each of the operations below only when the
  // page answers for its command. Each raises what its file operations raise.
  virtual TPageCommands Commands() const { return {}; }
  // Save: ".xml" (any case) exports XML, anything else writes a results file.
  virtual void SaveTo(const std::string& fileName) const;
  // Export: for a profile viewer, as quarvel-cli export writes it, of what the page shows.
  virtual void ExportTo(const std::string& fileName, TExportFormat format) const;
  // Compare: adds (and does not activate) a page comparing base, the results of an earlier run
  // named baseName, with this page's results.
  virtual TPageContent& CompareWith(const TProfilingData& base, const std::string& baseName);
  // Merge: results files merged into the page's; a file named as the page is merged only when
  // confirmSameName answers true, and a file that cannot be read goes to onError (file, message).
  virtual void MergeFiles(const std::vector<std::string>& files,
                          const std::function<bool(const std::string&)>& confirmSameName,
                          const std::function<void(const std::string&, const std::string&)>& onError);
};

// The content of a page of the window, or nullptr (the Project page, a page without content).
TPageContent* ContentOf(TXPage* page);

}  // namespace quarvel::ui
