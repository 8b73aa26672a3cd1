// The page of a label or page specification in the current document, for jumps and for the
// links and outline entries of exports.
#pragma once

// The 0-based page index of name, or -1.  With a current DVI document: its label search (anchor
// names, NAME "@line." N, "page=N" as a page index, "page.N" as \count0).  Without one (PostScript
// input): "page=N" gives N when N is one of the pages the host counted (any N >= 0 while the
// count is unknown), any other name -1.  flags: 1 takes the nearest anchor name (fuzzy search).
int Find_Label_Page(const char* name, int flags);

// The page count of PostScript input, -1 (the start) while unknown.
void Find_Label_SetPageCount(int pages);

// Every anchor name of the current DVI document handed to the current driver's FindDest (the
// vector writer's links): 1, -1 when the document's file cannot be opened, 0 without a document.
int Collect_Doc_Targets();
