// What OsFile does the same on every platform: owning one handle.
#include "msgbase/os_file.h"

#include <utility>

namespace zarn {

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace zarn
