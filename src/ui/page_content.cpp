/*
 * Default answers of a page content for the operations the main window calls on a page. A page
 * without depth or filter reports an empty filter text and no filter items. Each command operation
 * throws EAssertionFailed naming the command, because the window calls it only when Commands()
 * lists that command. ContentOf finds a page's content of this kind.
 */
#include "ui/page_content.h"

#include "base/exceptions.h"

namespace quarvel::ui {

namespace {
[[noreturn]] void NotAnswered(const char* command) {
  throw EAssertionFailed(std::string("the page does not answer for ") + command);
}
}  // namespace

const std::string& TPageContent::FilterText() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string none;
  return none;
}

std::vector<std::string> TPageContent::FilterItems(TResultsDepth) const { return {}; }
void TPageContent::SetDepthAndFilter(TResultsDepth, const std::string&) { NotAnswered("its depth"); }
void TPageContent::SetFilter(const std::string&) { NotAnswered("its filter"); }
void TPageContent::SaveTo(const std::string&) const { NotAnswered("Save"); }
void TPageContent::ExportTo(const std::string&, TExportFormat) const { NotAnswered("Export"); }
// NotAnswered never returns, so no reference has to be returned.
TPageContent& TPageContent::CompareWith(const TProfilingData&, const std::string&) { NotAnswered("Compare"); }
void TPageContent::MergeFiles(const std::vector<std::string>&, const std::function<bool(const std::string&)>&,
                              const std::function<void(const std::string&, const std::string&)>&) {
  NotAnswered("Merge");
}

// nullptr both for a null page and for content that is not a TPageContent.
TPageContent* ContentOf(TXPage* page) { return page ? dynamic_cast<TPageContent*>(page->Content.get()) : nullptr; }

}  // namespace quarvel::ui
