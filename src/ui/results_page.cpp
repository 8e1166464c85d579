#include "ui/results_page.h"

#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "engine/profiler.h"
#include "engine/results_file.h"
#include "ui/profiling_results.h"

namespace quarvel::ui {

namespace {

// A results set that is not a session object still saves as a results file: the session's header
// and compression around the results' own values.
class TResultsFileImage final : public TLoadSaveAble {
 public:
  explicit TResultsFileImage(const TProfilingData& results) : results_(results) {}
  bool IsCompressed() const override { return true; }
  std::string IDHeader() const override { return std::string(kResultsFileHeader); }
  void WriteToFiler(TVirtualWriter& writer) const override { results_.WriteToFiler(writer); }

 private:
  const TProfilingData& results_;
};

// Loads a results file; a file that cannot be read is reported and gives nothing.
std::unique_ptr<TProfiler> TryLoad(const std::string& file,
                                   const std::function<void(const std::string&, const std::string&)>& onError) {
  try {
    return LoadResultsFile(file);
  } catch (const Exception& e) {
    if (!IsUserFailure(e)) throw;
    if (onError) onError(file, e.Message());
  }
  return nullptr;
}

}  // namespace

struct TResultsPage::TImpl {
  TXPage* Page = nullptr;
  TResultsPageHost* Host = nullptr;
  std::unique_ptr<TProfilingResults> Form;
};

TResultsPage::TResultsPage() : impl_(std::make_unique<TImpl>()) {}

TResultsPage::~TResultsPage() = default;

TResultsPage& TResultsPage::Add(TXPageGroup& group, TResultsPageHost& host, std::unique_ptr<TProfilingData> results,
                                std::string caption) {
  TXPage& page = group.AddPage(std::move(caption));
  page.FillStyle = TXPageFillStyle::pfsNone;
  page.Tab().SetCloseButton(true);
  std::unique_ptr<TResultsPage> owned(new TResultsPage());
  TResultsPage& added = *owned;
  added.impl_->Page = &page;
  added.impl_->Host = &host;
  added.impl_->Form = std::make_unique<TProfilingResults>(host, std::move(results));
  added.impl_->Form->Create(page.Handle());
  page.Content = std::move(owned);
  page.OnResize = [&added](TWindow&) { added.FillPage(); };
  added.FillPage();
  added.impl_->Form->BuildTree();
  return added;
}

TXPage& TResultsPage::Page() const { return *impl_->Page; }
TProfilingResults& TResultsPage::Results() const { return *impl_->Form; }
TProfilingData& TResultsPage::Data() const { return impl_->Form->Data(); }

std::vector<std::string> TResultsPage::FilterItems(TResultsDepth depth) const {
  const TProfilingData& data = Data();
  // Only the names the depth needs are gathered: each list is a pass over the hit records.
  const std::vector<std::string> none;
  return ResultsFilterItems(depth, depth == TResultsDepth::Units ? data.ModuleNames() : none,
                            depth == TResultsDepth::Procedures ? data.UnitNames() : none,
                            depth == TResultsDepth::Lines ? data.ProcedureNames() : none);
}

void TResultsPage::SetDepthAndFilter(TResultsDepth depth, const std::string& filterText) {
  impl_->Form->SetDepth(depth);
  impl_->Form->SetFilterText(filterText);
}

void TResultsPage::SetFilter(const std::string& filterText) { impl_->Form->SetFilterText(filterText); }

void TResultsPage::ApplyShowCallers() { impl_->Form->ApplyShowCallers(); }
void TResultsPage::ApplyShowSource() { impl_->Form->ApplyShowSource(); }
void TResultsPage::RepaintRatios() { impl_->Form->RepaintRatios(); }
void TResultsPage::SelectFirstNode() { impl_->Form->SelectFirstNode(); }

void TResultsPage::FillPage() {
  const RECT r = Page().ClientRect();
  impl_->Form->SetBounds(0, 0, r.right, r.bottom);
}

void TResultsPage::SaveTo(const std::string& fileName) const {
  if (SameTextAscii(ExtractFileExt(fileName), ".xml")) {
    ExportResultsXML(Data(), fileName);
  } else if (auto* session = dynamic_cast<const TProfiler*>(&Data())) {
    session->SaveToFile(fileName);
  } else {
    TResultsFileImage(Data()).SaveToFile(fileName);
  }
}

void TResultsPage::MergeAndRebuild(std::vector<std::unique_ptr<TProfilingData>> loaded) {
  TProfilingResults& form = *impl_->Form;
  for (auto& results : loaded) {
    if (results) form.MergeResults(std::move(results));
  }
  form.SetDepth(TResultsDepth::Modules);
  form.SetFilterText({});
  form.SelectFirstNode();
}

void TResultsPage::MergeFiles(const std::vector<std::string>& files,
                              const std::function<bool(const std::string&)>& confirmSameName,
                              const std::function<void(const std::string&, const std::string&)>& onError) {
  std::vector<std::unique_ptr<TProfilingData>> loaded;
  for (const std::string& file : files) {
    if (ExtractFileName(file) == Page().Caption() && !(confirmSameName && confirmSameName(file))) continue;
    if (std::unique_ptr<TProfiler> results = TryLoad(file, onError)) loaded.push_back(std::move(results));
  }
  MergeAndRebuild(std::move(loaded));
}

TResultsPage* TResultsPage::FromPage(TXPage* page) {
  return page ? dynamic_cast<TResultsPage*>(page->Content.get()) : nullptr;
}

std::vector<TResultsPage*> LoadResultsPages(
    TXPageGroup& group, TResultsPageHost& host, const std::vector<std::string>& files,
    const std::function<void(const std::string& file, const std::string& message)>& onError) {
  std::vector<TResultsPage*> pages;
  for (const std::string& file : files) {
    std::unique_ptr<TProfiler> results = TryLoad(file, onError);
    if (!results) continue;
    const std::string name = ExtractFileName(file);
    results->FileName = name;
    pages.push_back(&TResultsPage::Add(group, host, std::move(results), name));
  }
  return pages;
}

}  // namespace quarvel::ui
