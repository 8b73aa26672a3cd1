// The PDF reader as the writer's page import uses it: the reader library's interface and the one
// service that needs the writer, numbering the objects a copied page reaches.
#pragma once

#include "pdfreader/pdfreader.h"

// Gives every object reachable from value that has no output number yet the writer's next object
// number (in the map).  Returns the new number of value when it is a reference, else 0.
int Preload_Objects(const PSObject* value);
