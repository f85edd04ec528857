/*
 * Reads a list of numbers until the file ends, rounding each to 16 bits before it joins the board
 * set.
 */
#include "marking/area_list.h"

#include "msgbase/numeric_text.h"
#include "msgbase/text_file.h"

namespace zarn {

AreaList readAreaList(FileSystem& files, const std::string& name) {
  TextFile file;  // closed on every way out
  file.openForReading(files, name);
  AreaList areas;
  while (!file.atEnd()) areas.add(roundToInt16(file.readNumber(), name));
  file.close();
  return areas;
}

}  // namespace zarn
