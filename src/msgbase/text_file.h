// TextFile: ZARN.DAT and ZARN.IDX. Opened for reading (an existing file,
// read-only, read through a buffer), or taking over the temporary a
// replacement made, for writing (each write handed to the system at once).
// Reading ends at the end of the data or at the first Ctrl-Z, whichever
// comes first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/os_file.h"

namespace zarn {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // closes, ignoring a failure
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// An existing file in the current folder of `files`, read-only; a missing file is an error.
  void openForReading(FileSystem& files, const std::string& name);
  /// Takes over a file that `files` created (FileSystem::createExclusive), for writing.
  void adopt(FileSystem& files, FileHandle handle, const std::string& name);

  /// True when the next unread byte is Ctrl-Z or no byte is left. Consumes nothing.
  bool atEnd();
  /// Reads the next item (blanks skipped; ended by comma, blank, CR or LF, the
  /// end of the data, a Ctrl-Z, or 255 bytes) and its separator, and converts it.
  /// No item left is an error.
  double readNumber();

  /// Sign position, digits, one blank: one write.
  void writeNumber(long value);
  /// CR LF: one write of 2 bytes.
  void writeLineEnd();
  /// Forces what was written to the disk.
  void syncToDisk();
  /// Closes; a failure is an error. Closing a closed file does nothing.
  void close();
  /// Closes and ignores any failure.
  void closeQuietly() noexcept;

  bool isOpen() const { return file_.isOpen(); }
  /// The open file's handle, for the calls of FileSystem on it.
  FileHandle handle() const { return file_.handle(); }

 private:
  /// Next byte without consuming it, or -1 at the end of the data or at Ctrl-Z.
  int peek();
  void advance();
  /// Consumes bytes while they are a or b.
  void skipWhile(int a, int b);
  void fill();
  void resetReading() noexcept;

  OsFile file_;
  std::vector<char> buffer_;   // read-ahead of the file
  std::size_t filled_ = 0;     // bytes of buffer_ that hold it
  std::size_t position_ = 0;   // next unread byte in buffer_
  bool endOfFile_ = false;     // the system has no more bytes
  bool stopped_ = false;       // a Ctrl-Z has been seen
};

}  // namespace zarn
