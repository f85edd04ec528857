#include "msgbase/held_files.h"

#include "base/run_error.h"
#include "msgbase/os_file.h"

namespace zarn {
namespace {

[[noreturn]] void failChanged(const std::string& name, const std::string& what) {
  throw RunError(name + " " + what + " during the run; ZARN.IDX is left as it was, so the next run examines "
                 "these messages again");
}

FileStatus statusOf(FileSystem& files, FileHandle handle, const std::string& name) {
  FileStatus status;
  if (const std::error_code error = retried([&] { return files.statusOfFile(handle, status); }))
    throw RunError(name, error);
  return status;
}

}  // namespace

void HeldFiles::note(const std::string& name, FileHandle handle) {
  held_.push_back({name, handle, statusOf(*files_, handle, name)});
}

void HeldFiles::checkUnchanged() const {
  for (const Held& held : held_) {
    const FileStatus now = statusOf(*files_, held.handle, held.name);
    FileStatus named;
    const std::error_code missing = retried([&] { return files_->statusOfName(kCurrentFolder, held.name, named); });
    if (missing == std::errc::no_such_file_or_directory) failChanged(held.name, "was removed");
    if (missing) throw RunError(held.name, missing);
    if (named.type == FileType::Link) {
      // The name is a link: what it leads to now, by the rules of the open.
      OsFile again;
      again.open(*files_, kCurrentFolder, held.name, OpenMode::ReadOnly);
      named = statusOf(*files_, again.handle(), held.name);
    }
    // Renamed over, or removed and made anew: the marks went to a file no name leads to.
    if (!named.sameFileAs(now) || now.links == 0) failChanged(held.name, "was replaced");
    // Cut or packed: messages may have moved into places the pass had passed.
    if (now.size < held.opened.size) failChanged(held.name, "became shorter");
  }
}

}  // namespace zarn
