// The mapping on Linux: windows of the file mapped MAP_SHARED as the pass
// comes to them, one mmap per window, never one per mark. A window may reach
// past the file's end; a byte there faults (SIGBUS), caught at the mark. The
// marks reach the disk with the file's fdatasync, which writes the page
// cache's dirty pages whatever made them dirty.
//
// Only where the page cache is the file: a FUSE or network file system
// writes a dirty page back whole, over whatever another program (through
// another mount, on another host, beneath FUSE) wrote into that page
// meanwhile, and past a cut made beneath it. There the marks go by read and
// write.
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>

#include "base/system_call.h"
#include "msgbase/mapped_marks.h"

namespace zarn {
namespace {

/// Local file systems, whose page cache is the file (statfs's f_type).
constexpr unsigned long kPageCacheIsTheFile[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x482B,      // hfsplus
    0xCA451A4E,  // bcachefs
    0x3434,      // nilfs2
    0x2FC12FC1,  // zfs
    0x794C7630,  // overlayfs: the file is one of a file system beneath
};

}  // namespace

bool MappedMarks::pageCacheIsTheFile(std::intptr_t native) noexcept {
  struct statfs about {};
  if (retried([&] { return fstatfs(static_cast<int>(native), &about); }) != 0) return false;
  const auto type = static_cast<unsigned long>(about.f_type) & 0xFFFFFFFFu;
  return std::find(std::begin(kPageCacheIsTheFile), std::end(kPageCacheIsTheFile), type) !=
         std::end(kPageCacheIsTheFile);
}

MappedMarks::Reach MappedMarks::map(std::uint64_t start, std::size_t length) {
  if (window_ != nullptr && start >= windowStart_ && start - windowStart_ <= windowSize_ &&
      windowSize_ - (start - windowStart_) >= length)
    return Reach::Mapped;
  unmap();
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t first = start / page * page;
  const std::size_t size = std::max(kWindowBytes, static_cast<std::size_t>((start + length - first + page - 1) / page * page));
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(native_),
                      static_cast<off_t>(first));
  if (mapped == MAP_FAILED) return Reach::Refused;
  window_ = static_cast<std::uint8_t*>(mapped);
  windowStart_ = first;
  windowSize_ = size;
  return Reach::Mapped;
}

void MappedMarks::unmap() noexcept {
  if (window_ != nullptr) munmap(window_, windowSize_);
  window_ = nullptr;
  windowSize_ = 0;
}

void MappedMarks::pause() noexcept {}

}  // namespace zarn
