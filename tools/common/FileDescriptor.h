// The programs beside the library own their descriptors with the library's UniqueFd.
// simtarget, the fault proxy and the bench hosts link no part of the library: this
// header is all they take from it.
#ifndef NAVRIX_FILEDESCRIPTOR_H
#define NAVRIX_FILEDESCRIPTOR_H

#include "orvo/UniqueFd.h"

#endif
