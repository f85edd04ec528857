// dosName on POSIX: the folder is listed only when the upper-case name is
// not there.
#include "msgbase/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace zarn {

std::string dosName(std::string_view upperName) {
  const std::string name(upperName);
  struct stat status {};
  if (fstatat(AT_FDCWD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return name;

  // A folder that may be searched but not read (execute permission only)
  // keeps the names as they are given.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("."), &closedir);
  if (folder == nullptr) return name;
  std::vector<std::string> entries;
  while (const dirent* entry = readdir(folder.get())) entries.emplace_back(entry->d_name);
  return matchDosName(upperName, entries);
}

}  // namespace zarn
