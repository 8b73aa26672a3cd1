// What the shading files share: the painters of the seven shading types.
#pragma once

#include "psgraph/psshading.h"

int Shade_FunctionBased(ShadingRec* shading);
int Shade_Axial(ShadingRec* shading);
int Shade_Radial(ShadingRec* shading);
int Shade_FreeForm(ShadingRec* shading);
int Shade_Lattice(ShadingRec* shading);
int Shade_PatchMesh(ShadingRec* shading);
