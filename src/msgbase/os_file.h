// OsFile: the thin layer over the operating system's files that the record
// and text files use. One sibling source file per platform implements it.
// Every failure raises RunError; close() reports failure by its result so that
// the end of a run can ignore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

class OsFile {
 public:
  enum class Mode {
    ReadWriteCreate,  // open for reading and writing, create empty if missing
    ReadOnly,         // an existing file, for reading only
    WriteTruncate,    // create, or empty an existing file; writing only
    WriteExclusive,   // create a new file; fails if the name exists
  };

  OsFile() = default;
  ~OsFile();
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  void open(const std::string& path, Mode mode);
  bool isOpen() const { return handle_ >= 0; }

  /// Reads up to size bytes at offset; returns the count (short at the end).
  std::size_t readAt(std::uint64_t offset, void* data, std::size_t size);
  /// Writes all size bytes at offset with one call; a partial write is an error.
  void writeAt(std::uint64_t offset, const void* data, std::size_t size);
  /// Sequential read from the current position; returns the count, 0 at the end.
  std::size_t read(void* data, std::size_t size);
  /// Sequential write of all bytes with one call; a partial write is an error.
  void write(const void* data, std::size_t size);
  /// Forces written data to the disk.
  void sync();
  /// Closes; returns false when the system reported a failure. Closed stays closed.
  bool close();

 private:
  long long handle_ = -1;  // file descriptor or native handle
};

}  // namespace zarn
