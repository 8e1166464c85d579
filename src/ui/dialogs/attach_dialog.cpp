/*
 * Builds the modal dialog in which the user picks one running process. all_ keeps every row passed
 * in. On each edit change, Fill narrows all_ by the filter text into shown_, rebuilds the list
 * view from shown_, and stores each row's index in its item's lParam so custom draw can grey the
 * rows that CanProfile rejects. OnIdle enables Attach only while the selected row can be profiled.
 * IDOK records that row's id in Chosen before passing the command on, and ChooseProcess returns
 * Chosen only when the dialog ends with IDOK.
 */
#include "ui/dialogs/attach_dialog.h"

#include <commctrl.h>

#include <string>

#include "base/strings.h"
#include "ui/toolkit/modal_dialog.h"

namespace quarvel::ui {

namespace {

constexpr char kFilterCaption[] = "&Filter:";
constexpr char kAttachCaption[] = "&Attach";
constexpr char kCancelCaption[] = "Cancel";

class TAttachDialog : public TModalDialog {
 public:
  explicit TAttachDialog(std::vector<TProcessRow> processes) : all_(std::move(processes)) {}
  std::optional<uint32_t> Chosen;

 protected:
  void OnInitDialog() override {
    const int margin = ScalePx(10), width = ScalePx(560), listHeight = ScalePx(300);
    const int buttonW = ScalePx(75), buttonH = ScalePx(23);
    AddControl(L"STATIC", kFilterCaption, SS_CENTERIMAGE, margin, margin, ScalePx(40), ScalePx(21), 0xFFFF);
    // Starts 44 scaled pixels in, the 40-pixel label plus a 4-pixel gap, and is shortened by the
    // same amount so it ends level with the list.
    filter_ = AddControl(L"EDIT", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, margin + ScalePx(44), margin,
                         width - ScalePx(44), ScalePx(21), kAttachFilterId);
    const int listTop = margin + ScalePx(29);
    list_ = AddControl(WC_LISTVIEWW, "", WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                       margin, listTop, width, listHeight, kAttachListId);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT);
    // Widths are unscaled pixels; each goes through ScalePx when its column is inserted.
    const std::pair<const char*, int> columns[] = {{"Process", 140}, {"Id", 50}, {"Window", 160}, {"Bitness", 190}};
    for (int i = 0; i < 4; ++i) {
      std::wstring caption = Widen(columns[i].first);
      LVCOLUMNW column = {};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      // Column 1 holds the numeric id and is right-aligned.
      column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      column.cx = ScalePx(columns[i].second);
      column.pszText = caption.data();
      ListView_InsertColumn(list_, i, &column);
    }
    const int buttonsTop = listTop + listHeight + ScalePx(10);
    // Leaves a 6-pixel gap before Cancel, which sits flush with the list's right edge.
    attach_ = AddControl(L"BUTTON", kAttachCaption, WS_TABSTOP | BS_DEFPUSHBUTTON,
                         margin + width - 2 * buttonW - ScalePx(6), buttonsTop, buttonW, buttonH, IDOK);
    AddControl(L"BUTTON", kCancelCaption, WS_TABSTOP | BS_PUSHBUTTON, margin + width - buttonW, buttonsTop, buttonW,
               buttonH, IDCANCEL);
    SetClientSize(width + 2 * margin, buttonsTop + buttonH + margin);
    Fill();
    SetFocus(filter_);
  }

  void OnCommand(WORD id, WORD code) override {
    if (id == kAttachFilterId && code == EN_CHANGE) {
      Fill();
      return;
    }
    if (id == IDOK) {
      const TProcessRow* row = Selected();
      // Returning here keeps the dialog open, so Enter or a double click on a greyed row does
      // nothing.
      if (!row || !CanProfile(*row)) return;  // nothing that can be profiled is chosen
      Chosen = row->Id;
    }
    TModalDialog::OnCommand(id, code);
  }

  void OnIdle() override {
    const TProcessRow* row = Selected();
    EnableWindow(attach_, row && CanProfile(*row) ? TRUE : FALSE);
  }

  bool OnMessage(UINT msg, WPARAM, LPARAM lp, INT_PTR& result) override {
    if (msg != WM_NOTIFY) return false;
    auto* header = reinterpret_cast<NMHDR*>(lp);
    if (header->hwndFrom != list_) return false;
    if (header->code == NM_DBLCLK) {
      OnCommand(IDOK, BN_CLICKED);
      result = 0;
      return true;
    }
    if (header->code == NM_CUSTOMDRAW) {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
      // A dialog procedure must give its notification reply through DWLP_MSGRESULT. Asking for
      // item notifications is what lets the next stage recolour single rows.
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        result = CDRF_NOTIFYITEMDRAW;
        SetWindowLongPtrW(Handle(), DWLP_MSGRESULT, result);
        return true;
      }
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const size_t index = static_cast<size_t>(draw->nmcd.lItemlParam);
        // lItemlParam is the shown_ index set in Fill; an index outside shown_ is left with the
        // default colour.
        if (index < shown_.size() && !CanProfile(shown_[index])) draw->clrText = GetSysColor(COLOR_GRAYTEXT);
        result = CDRF_DODEFAULT;
        SetWindowLongPtrW(Handle(), DWLP_MSGRESULT, result);
        return true;
      }
    }
    return false;
  }

 private:
  void Fill() {
    wchar_t text[256] = {};
    // Filter text beyond 255 characters is cut off.
    GetWindowTextW(filter_, text, 256);
    shown_ = FilterProcesses(all_, Narrow(text));
    // Redraw stays off while the list is rebuilt and is switched back on, with a full invalidate,
    // at the end.
    SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list_);
    for (size_t i = 0; i < shown_.size(); ++i) {
      const TProcessRow& row = shown_[i];
      const std::string cells[] = {row.Name, std::to_string(row.Id), row.Title, ProcessKindText(row)};
      std::wstring first = Widen(cells[0]);
      LVITEMW item = {};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = static_cast<int>(i);
      item.pszText = first.data();
      item.lParam = static_cast<LPARAM>(i);
      const int at = ListView_InsertItem(list_, &item);
      for (int c = 1; c < 4; ++c) {
        std::wstring cell = Widen(cells[c]);
        ListView_SetItemText(list_, at, c, cell.data());
      }
    }
    // The first process that can be chosen, selected.
    for (size_t i = 0; i < shown_.size(); ++i) {
      if (!CanProfile(shown_[i])) continue;
      ListView_SetItemState(list_, static_cast<int>(i), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      break;
    }
    SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_, nullptr, TRUE);
  }

  const TProcessRow* Selected() const {
    const int index = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
    // List positions match shown_ indexes because Fill inserts items in order and the list has no
    // sort style.
    if (index < 0 || static_cast<size_t>(index) >= shown_.size()) return nullptr;
    return &shown_[static_cast<size_t>(index)];
  }

  std::vector<TProcessRow> all_, shown_;
  HWND filter_ = nullptr, list_ = nullptr, attach_ = nullptr;
};

}  // namespace

std::optional<uint32_t> ChooseProcess(HWND owner, std::vector<TProcessRow> processes) {
  TAttachDialog dialog(std::move(processes));
  // Chosen is set only on an accepted IDOK, so any other ending gives nothing.
  if (dialog.ShowModal(owner, kAttachDialogTitle) != IDOK) return std::nullopt;
  return dialog.Chosen;
}

}  // namespace quarvel::ui
