// pagerender's --svg-bar: SVG pages written by the vector writer get the page-turning bar.
#pragma once

// Takes every --svg-bar out of argv (switching the bar on) and returns the new argc.
int SVGBar_TakeOption(int argc, char** argv);
