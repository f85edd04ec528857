#include "msgbase/held_files.h"

#include "base/run_error.h"
#include "msgbase/os_file.h"

namespace zarn {
namespace {

[[noreturn]] void failChanged(const std::string& name, const std::string& what) {
  throw RunError(name + " " + what + " during the run; ZARN.IDX is left as it was, so the next run examines "
                 "these messages again");
}

}  // namespace

void HeldFiles::note(const std::string& name, FileHandle handle) {
  Held held{name, handle, {}};
  if (const std::error_code error = retried([&] { return files_->statusOfFile(handle, held.opened); }))
    throw RunError(name, error);
  held_.push_back(held);
}

void HeldFiles::checkUnchanged() const {
  for (const Held& held : held_) {
    FileStatus now, named;
    if (const std::error_code error = retried([&] { return files_->statusOfFile(held.handle, now); }))
      throw RunError(held.name, error);
    const std::error_code missing = retried([&] { return files_->statusOfName(kCurrentFolder, held.name, named); });
    if (missing == std::errc::no_such_file_or_directory) failChanged(held.name, "was removed");
    if (missing) throw RunError(held.name, missing);
    if (named.type == FileType::Link) {
      // The name is a link: what it leads to now, by the rules of the open.
      OsFile again;
      again.open(*files_, kCurrentFolder, held.name, OpenMode::ReadOnly);
      if (const std::error_code error = retried([&] { return files_->statusOfFile(again.handle(), named); }))
        throw RunError(held.name, error);
    }
    // Renamed over, or removed and made anew: the marks went to a file no name leads to.
    if (!named.sameFileAs(now) || now.links == 0) failChanged(held.name, "was replaced");
    // Cut or packed: messages may have moved into places the pass had passed.
    if (now.size < held.opened.size) failChanged(held.name, "became shorter");
  }
}

}  // namespace zarn
