// QListBoxBase: the virtual list box that the bibliography editor's entry list and the
// documentation organiser's word list are made from.  Every row is one line of text, as tall as
// the row unit that the list's font gives; a row is drawn as its text at the top-left corner of
// its rectangle in the device context's current font and colours (the base list draws the
// selection background).  A program derives its own `QListBox`, gives the rows' texts through
// OnGetItem and the row count through SetItemCount, and registers its class under that name.
#pragma once

#include <wx/vlbox.h>

class QListBoxBase : public wxVListBox {
 public:
  // Row unit 12, margins 8 pixels across and 0 down; no window yet (Create of wxVListBox).
  QListBoxBase();

  // The row unit: the height plus the descent of the letters "qwerty...NM" in the list's font (the
  // GUI library's normal font while the list has none); below 1 logs "WARNING: QListBox: adjust
  // base unit to some defaults" (level 4) and takes 32.  Call it again once the window exists.
  void Set_BaseUnit();
  int RowUnit() const { return rowUnit_; }

  // The text of row n; an empty text for a row outside 0 to GetItemCount() - 1.
  virtual wxString OnGetItem(size_t n) const;

 protected:
  // Draws OnGetItem(n) for a row below the row count.
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  // The row unit for every row.
  wxCoord OnMeasureItem(size_t n) const override;

  int rowUnit_ = 12;
};
