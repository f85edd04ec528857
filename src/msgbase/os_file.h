// OsFile: one open file of a FileSystem, closed when it goes, with the rules
// every caller wants on top of the seam's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/file_system.h"

namespace zarn {

/// An interrupted call is made again, a read goes on until the bytes asked
/// for have arrived or the file ends, and a write taken only in part is an
/// error. A failure raises RunError naming the file as it was opened.
class OsFile {
 public:
  OsFile() = default;
  ~OsFile();
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  /// Closes what was open before, once the new file is open.
  void open(FileSystem& files, FileHandle folder, const std::string& name, OpenMode mode, bool* created = nullptr);
  void adopt(FileSystem& files, FileHandle handle, const std::string& name);
  bool isOpen() const { return handle_.isOpen(); }

  /// `size` unless the file ends first.
  std::size_t readAt(std::uint64_t offset, void* data, std::size_t size);
  void writeAt(std::uint64_t offset, const void* data, std::size_t size);
  void syncData();
  void sync();
  std::error_code close();

  FileSystem& files() const { return *files_; }
  FileHandle handle() const { return handle_; }
  const std::string& name() const { return name_; }

 private:
  std::size_t finishRead(std::uint64_t offset, unsigned char* bytes, std::size_t size, IoResult result);

  FileSystem* files_ = nullptr;
  FileHandle handle_ = kNoFile;
  std::string name_;
};

// Twice per message: the usual case, one call that brings every byte, inline.
inline std::size_t OsFile::readAt(std::uint64_t offset, void* data, std::size_t size) {
  const IoResult first = files_->readAt(handle_, offset, data, size);
  if (!first.error && first.count == size) [[likely]]
    return size;
  return finishRead(offset, static_cast<unsigned char*>(data), size, first);
}

}  // namespace zarn
