/*
 * Gives a virtual list rows of one common height, measured from its font, and draws each row as
 * one line of text. The base supplies only empty texts, so a derived class overrides OnGetItem.
 */
#include "quorvel/listbox.h"

#include <wx/dcscreen.h>
#include <wx/settings.h>

#include "quorvel/log.h"

QListBoxBase::QListBoxBase() { SetMargins(8, 0); }

void QListBoxBase::Set_BaseUnit() {
  wxFont font = GetFont();
  if (!font.IsOk()) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxScreenDC dc;
  dc.SetFont(font);
  wxCoord width = 0, height = 0, descent = 0;
  dc.GetTextExtent("qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM", &width, &height, &descent);
  // The measured height already includes the descent, so adding it again leaves spare room: 15 and
  // 3 give 18.
  rowUnit_ = height + descent;
  if (rowUnit_ < 1) {
    quorvel::Log_Text(4, "WARNING: QListBox: ", "adjust base unit to some defaults");
    rowUnit_ = 32;
  }
}

wxString QListBoxBase::OnGetItem(size_t) const { return wxString(); }

void QListBoxBase::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  if (n >= GetItemCount()) return;
  dc.DrawText(OnGetItem(n), rect.GetLeft(), rect.GetTop());
}

wxCoord QListBoxBase::OnMeasureItem(size_t) const { return rowUnit_; }
