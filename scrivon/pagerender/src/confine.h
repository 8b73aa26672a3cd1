// pagerender's confinement: before the first document runs the process confines itself with
// Landlock for good.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// The document's folder joins the read set of its PostScript and the temporary folder leaves it;
// then Landlock: from here on the process reads only the TeX trees, the installation, the
// document's folder and the system's fonts and libraries, writes only below the folders of the
// outputs given (empty names and "-" are skipped; the document's PostScript still may not write
// there), and starts no program.  A kernel without Landlock leaves the interpreter's checks in
// charge alone (noted in the log); a kernel that refuses the rules is told on standard error.
// What -h says of it.
extern const char kRestrictedUsage[];

void Pagerender_Confine(const std::string& document, std::initializer_list<std::string> outputs);

// --printer: the document is drawn by a second pagerender, confined as any run, into a PDF file
// of a private temporary folder; this process, which runs no document, hands the file to lp (a
// program the confined run could not start) and removes it.  args is the command line as given,
// with --printer NAME among it.  The status is the drawing run's, or 4 when lp did not take it.
int Pagerender_PrintConfined(const std::vector<std::string>& args, const std::string& printer,
                             const std::string& document);
