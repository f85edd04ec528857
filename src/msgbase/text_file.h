// TextFile: ZARN.DAT and ZARN.IDX, read as numbers up to the end or a Ctrl-Z,
// or the temporary that replaces ZARN.IDX, written a number at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/os_file.h"

namespace zarn {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile() { closeQuietly(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void openForReading(FileSystem& files, const std::string& name);
  /// A file that `files` created, for writing.
  void adopt(FileSystem& files, FileHandle handle, const std::string& name);

  /// Whether the next byte is a Ctrl-Z or none is left; consumes nothing.
  bool atEnd();
  /// The next item (blanks skipped; ended by a comma, blank, CR or LF, the
  /// end, a Ctrl-Z, or 255 bytes) and its separator, converted. No item left
  /// is a RunError.
  double readNumber();

  /// Sign position, digits, one blank: one write.
  void writeNumber(long value);
  void writeLineEnd();
  void syncToDisk();
  void close();
  void closeQuietly() noexcept;

  bool isOpen() const { return file_.isOpen(); }
  FileHandle handle() const { return file_.handle(); }

 private:
  /// -1 at the end or at a Ctrl-Z.
  int peek();
  void skipWhile(int a, int b);
  void write(const std::string& bytes);

  OsFile file_;
  std::uint64_t offset_ = 0;  // of the next read or write in the file
  std::vector<char> buffer_;  // what was read ahead
  std::size_t filled_ = 0;
  std::size_t position_ = 0;  // of the next unread byte in buffer_
  bool endOfFile_ = false;
  bool stopped_ = false;      // a Ctrl-Z has been seen
};

}  // namespace zarn
