// TXPageGroup: a tabbed page container with its own tab strip. Each TXPage is a child window
// shown under the strip; its TXTab carries the caption, image and close button. Freeing a page
// frees its tab, and closing a tab frees its page.
#pragma once

#include "ui/toolkit/window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarvel::ui {

class TImageList;
class TMenu;
class TXPage;
class TXPageGroup;

enum class TXPageFillStyle { pfsNone, pfsGradient };
enum class TXBorderStyle { bsNone, bsSingle };

class TXTab {
 public:
  const std::string& Caption() const { return caption_; }
  bool Visible() const { return visible_; }
  int ImageIndex() const { return imageIndex_; }
  bool CloseButton() const { return closeButton_; }
  void SetCaption(std::string caption);
  void SetVisible(bool visible);
  void SetImageIndex(int index);
  void SetCloseButton(bool show);
  // Frees the tab and its page.
  void Free();

 private:
  friend class TXPage;
  friend class TXPageGroup;
  explicit TXTab(TXPage& page) : page_(page) {}
  TXPage& page_;
  std::string caption_;
  bool visible_ = true;
  int imageIndex_ = -1;
  bool closeButton_ = false;
  RECT rect_ = {};
  RECT closeRect_ = {};
};

// What a page carries besides its window (the results shown on it, say). The page owns it and
// frees it first when the page is freed, while the page's window still exists.
class TXPageContent {
 public:
  virtual ~TXPageContent() = default;
};

class TXPage : public TWindow {
 public:
  ~TXPage() override;
  TXTab& Tab() { return tab_; }
  TXPageGroup& Group() { return group_; }
  const std::string& Caption() const { return tab_.caption_; }
  void SetCaption(std::string caption) { tab_.SetCaption(std::move(caption)); }
  TXPageFillStyle FillStyle = TXPageFillStyle::pfsGradient;
  // Asked before the tab's close button frees the page; closing is allowed when unset.
  std::function<void(TXPage&, bool& allowClose)> OnCloseQuery;
  std::unique_ptr<TXPageContent> Content;
  int PageIndex() const;
  // Frees the page (and its tab) through its group.
  void Free();

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  friend class TXPageGroup;
  TXPage(TXPageGroup& group, std::string name);
  TXPageGroup& group_;
  TXTab tab_;
};

class TXPageGroup : public TWindow {
 public:
  explicit TXPageGroup(std::string name = {});
  ~TXPageGroup() override;
  void Create(HWND parent, int x, int y, int width, int height);

  // Adds a page with its tab at the end; it becomes active when no page is.
  TXPage& AddPage(std::string caption, std::string name = {});
  // Frees a page; when it was active the page before it (or else after it) becomes active.
  void DeletePage(TXPage& page);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TXPage& Page(int index) const { return *pages_[static_cast<size_t>(index)]; }
  TXPage* ActivePage() const { return active_; }
  int ActivePageIndex() const;
  void SetActivePage(TXPage* page);
  void SetActivePageIndex(int index);
  // Runs the page's OnCloseQuery and frees it when allowed; true when the page was freed.
  bool ClosePage(TXPage& page);

  // The rectangle pages occupy, in client coordinates.
  RECT PageRect() const;
  // A tab's rectangle and its close button's, in client coordinates (empty when hidden).
  RECT TabRect(int index) const;
  RECT CloseButtonRect(int index) const;

  COLORREF TopPageColor() const { return topColor_; }
  COLORREF BottomPageColor() const { return bottomColor_; }
  void SetPageColors(COLORREF top, COLORREF bottom);
  int PageBorderWidth = 1;
  TXBorderStyle PageBorderStyle = TXBorderStyle::bsSingle;
  TImageList* Images = nullptr;
  TMenu* TabPopupMenu = nullptr;

  std::function<void(TXPageGroup&)> OnChange;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  friend class TXPage;
  friend class TXTab;
  void LayoutTabs();
  void PlaceActivePage();
  void Paint(HDC dc);
  int TabAt(POINT pt, bool* onClose) const;
  void Changed();
  void Remove(TXPage& page);
  std::vector<TXPage*> pages_;  // each page is owned by this vector's entry through pageOwners_
  std::vector<std::unique_ptr<TXPage>> pageOwners_;
  TXPage* active_ = nullptr;
  COLORREF topColor_;
  COLORREF bottomColor_;
  HFONT font_;
  int hotClose_ = -1;
  bool destroying_ = false;
};

// The colour with its HSL lightness changed by `delta` (clamped to 0 … 1).
COLORREF ChangeLightness(COLORREF color, double delta);

}  // namespace quarvel::ui
