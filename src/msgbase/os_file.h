// OsFile: one open file of a FileSystem, owned (closed when it goes), with
// the rules every caller wants on top of the raw calls: an interrupted call
// is made again, a positioned read goes on until the bytes asked for have
// arrived or the file ends, and a write the system accepts only in part is
// an error. Every failure raises RunError naming the file as it was opened;
// close() reports failure by its result so that the end of a run can ignore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/file_system.h"

namespace zarn {

class OsFile {
 public:
  using Mode = OpenMode;

  OsFile() = default;
  ~OsFile();
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  /// Opens `name` in `folder` of `files`, closing what was open before.
  void open(FileSystem& files, FileHandle folder, const std::string& name, Mode mode);
  /// Takes over a handle that `files` opened (createExclusive), closing what was open before.
  void adopt(FileSystem& files, FileHandle handle, const std::string& name);
  bool isOpen() const { return handle_.isOpen(); }

  /// Reads at offset until `size` bytes have arrived or the file ends; the count.
  std::size_t readAt(std::uint64_t offset, void* data, std::size_t size);
  /// Writes all size bytes at offset with one call; a partial write is an error.
  void writeAt(std::uint64_t offset, const void* data, std::size_t size);
  /// One read from the current position; the count, 0 at the end.
  std::size_t read(void* data, std::size_t size);
  /// Sequential write of all bytes with one call; a partial write is an error.
  void write(const void* data, std::size_t size);
  /// Forces the written bytes to the disk (fdatasync).
  void syncData();
  /// Forces the bytes and every attribute to the disk (fsync).
  void sync();
  /// Closes; the system's error when it reported a failure, else none. Closed stays closed.
  std::error_code close();

  FileHandle handle() const { return handle_; }
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void fail(const std::error_code& error) const;
  /// readAt after a first call that did not bring every byte.
  std::size_t finishRead(std::uint64_t offset, unsigned char* bytes, std::size_t size, IoResult result);

  FileSystem* files_ = nullptr;
  FileHandle handle_ = kNoFile;
  std::string name_;  // as opened, for the error's subject
};

// Twice per message: the usual case, one call that brings every byte, inline.
inline std::size_t OsFile::readAt(std::uint64_t offset, void* data, std::size_t size) {
  const IoResult first = files_->readAt(handle_, offset, data, size);
  if (!first.error && first.count == size) [[likely]]
    return size;
  return finishRead(offset, static_cast<unsigned char*>(data), size, first);
}

}  // namespace zarn
