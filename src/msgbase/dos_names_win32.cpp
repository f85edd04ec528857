// dosName on Windows: the file system ignores case already.
#include "msgbase/dos_names.h"

namespace zarn {

std::string dosName(std::string_view upperName) { return std::string(upperName); }

}  // namespace zarn
