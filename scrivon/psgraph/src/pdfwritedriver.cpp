// The PDFWrite driver's record: its name, devices "PDF" and "SVG" and its parameter table.  The
// vector writer fills in its drawing slots.
#include <strings.h>

#include "Parvex.h"
#include "internal.h"

namespace {

const char* kPDFWriteDevices[] = {"PDF", "SVG", nullptr};

PDFWriteParams& g_pdf = PDFWrite_Params;
const DevParam kPDFParams[] = {{"AllFlags", &g_pdf.AllFlags},
                               {"PDF_Compression", &g_pdf.PDF_Compression},
                               {"Embed_Fonts", &g_pdf.Embed_Fonts},
                               {"PDF_CompressFonts", &g_pdf.PDF_CompressFonts},
                               {"Always_RecomputeCS", &g_pdf.Always_RecomputeCS},
                               {"PDF_MirrorImage", &g_pdf.PDF_MirrorImage},
                               {"PDF_NegativeImage", &g_pdf.PDF_NegativeImage},
                               {"Generate_Cmaps", &g_pdf.Generate_Cmaps},
                               {"PDF_CMYKOutput", &g_pdf.PDF_CMYKOutput},
                               {"PDF_EmbedStdFonts", &g_pdf.PDF_EmbedStdFonts},
                               {nullptr, nullptr}};
PageRange g_pdfPages = {};

const DevParam* PDFWrite_ParamTab(const char*) { return kPDFParams; }

int PDFWrite_GetParam(const char* name, int* value) {
  int* p = Dev_FindParam(kPDFParams, name);
  if (!p) {
    if (value) PS_message("ERROR: PDFWrite_GetParam - no parameter name - ", name);
    return 0;
  }
  if (value) *value = *p;
  return 1;
}

int PDFWrite_SetParam(const char* name, int value) {
  int* p = Dev_FindParam(kPDFParams, name);
  if (!p) {
    PS_message("ERROR: PDFWrite_SetParam - no parameter name - ", name);
    return 0;
  }
  *p = value;
  if (p == &g_pdf.AllFlags && value != 0) {
    g_pdf.PDF_Compression = value & 0xFF;
    int* bits[] = {&g_pdf.Embed_Fonts,       &g_pdf.PDF_CompressFonts, &g_pdf.Always_RecomputeCS,
                   &g_pdf.PDF_MirrorImage,   &g_pdf.PDF_NegativeImage, &g_pdf.NumberByPosition,
                   &g_pdf.Generate_Cmaps,    &g_pdf.PDF_CMYKOutput,    &g_pdf.PDF_EmbedStdFonts};
    for (int b = 0; b < 9; b++) *bits[b] = (value >> (8 + b)) & 1;
  }
  return 1;
}

int ToDeviceUnchanged(int*, int) { return 0; }
int DeclineShading(ShadingRec*) { return 0; }

}  // namespace

// Mirror, negative and CMYK start off: the mapping is already upright, a negative turns black
// text white, and CMYK black is drawn dimmer than RGB black by the common viewers (colours the
// document sets in CMYK or gray keep their space all the same).  ToUnicode maps and the standard
// fonts' programs are written, as readers of a TeX document's PDF expect.
PDFWriteParams PDFWrite_Params = {0, 9, 1, 0, 0, 0, 0, 1, 0, 1, 0};

OutputDriver PDFWrite_Driver = [] {
  OutputDriver d{};
  d.name = "PDFWrite";
  d.device = kPDFWriteDevices[0];
  d.devices = kPDFWriteDevices;
  d.Attach = Dev_NoOp;
  d.StartDoc = Dev_NoOp;
  d.EndDoc = Dev_NoOp;
  d.InitGraphics = Dev_NoOp;
  d.BeginPage = Dev_NoOp;
  d.EndPage = Dev_NoOp;
  d.SetParam = PDFWrite_SetParam;
  d.GetParam = PDFWrite_GetParam;
  d.ParamTab = PDFWrite_ParamTab;
  d.SelectFont = Dev_NoOp;
  d.SetColor = Dev_NoOp;
  d.ShowText = Dev_NoOp;
  d.ToDevice = ToDeviceUnchanged;
  d.Stroke = Dev_NoOp;
  d.Fill = Dev_NoOp;
  d.Shading = DeclineShading;
  d.Clip = Dev_NoOp;
  d.Image_Begin = Dev_NoOp;
  d.Image_Data = Dev_NoOp;
  d.Image_End = Dev_NoOp;
  d.Emphasize = Dev_NoOp;
  d.SetIcon = Dev_NoOp;
  d.pageRange = &g_pdfPages;
  return d;
}();

