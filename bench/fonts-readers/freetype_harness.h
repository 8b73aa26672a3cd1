/* The FreeType side of the font readers' benchmark. */
#ifndef FONTS_READERS_FREETYPE_HARNESS_H
#define FONTS_READERS_FREETYPE_HARNESS_H
#ifdef __cplusplus
extern "C" {
#endif
/* Makes the library: 1, or 0 when it cannot. */
int FreeType_Start(void);
/* Opens each font and asks every glyph's name and unscaled advance; a checksum of the answers. */
long FreeType_Pass(const char* const* paths, int count);
#ifdef __cplusplus
}
#endif
#endif
