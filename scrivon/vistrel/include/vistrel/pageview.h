// The viewer's page view (vistrel_gui): the shared page view (texview) showing the viewer's
// documents (documents.h), and the viewer's page-view operator set, slot 1.
//
// The set has the shared set's 56 rows in their order (texview/pageview_ops.def).  Its own
// behaviour: atomicregion, misspelledregion, dvi.hyperlink, with.dvi.catcodes and dvi.export
// answer unregistered; dvi.inmath is always false; copyselectedtext copies the selection's text;
// GeneratePDF and GenerateSVG write pages through the vector writer (from and to are page
// positions from 1, to 0: the last), SavePageImage a page as PNG (page from 0, an inch is 144 x
// zoom pixels); the searches (dvi.searchtext, dvi.setcaret, dvi.searchsrcinfo, searchpage,
// searchhyperlabel) check the document's file first.  The other rows are the shared ones;
// opendvifile opens through the viewer's documents.
#pragma once

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

namespace vistrel {

PSOperatorSet Viewer_PageViewSet();
const PSOperatorRow* Viewer_PageViewRows();

// The page view's hooks (documents, the rescan on activation, outline jumps) and slot 1.  Once,
// after PageView_Install and before the shell starts.
void Install_PageView();

// The activation's rescan: 1 when the shown document was scanned again (every page is drawn
// anew), else 0.
int Rescan_View();

}  // namespace vistrel
