// navrix-flash --inspect: what an image holds and what a programming run would
// make of it, with no target: nothing is opened but the image file.
#ifndef NAVRIX_FLASH_INSPECTOR_H
#define NAVRIX_FLASH_INSPECTOR_H

#include <iosfwd>
#include <string>

#include "FlashOptions.h"

namespace navrixflash
{
// Describes settings.imagePath on `out` (text, or one JSON document with
// settings.json), errors on `err`. Returns 0, or 1 when the file cannot be read
// as an image or the plan refuses it on the map.
int runInspect(const FlashSettings &settings, std::ostream &out, std::ostream &err);
} // namespace navrixflash

#endif
