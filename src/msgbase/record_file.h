// RecordFile and RecordField: a file of fixed-length records with no header,
// record n (from 1) at (n-1)*L, and named views of its one record buffer.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/signals.h"
#include "base/stall_count.h"
#include "msgbase/mapped_marks.h"
#include "msgbase/os_file.h"

namespace zarn {

class RecordFile;

/// `width` bytes at `offset` of one RecordFile's buffer. Once its file
/// closes it keeps the bytes it showed last.
class RecordField {
 public:
  RecordField() = default;
  ~RecordField();
  RecordField(const RecordField&) = delete;
  RecordField& operator=(const RecordField&) = delete;

  int byteValue() const { return bytes()[0]; }
  /// The k-th byte, k from 1.
  int byteAt(int k) const {
    assert(k >= 1 && static_cast<std::size_t>(k) <= width_);
    return bytes()[k - 1];
  }
  /// Little-endian.
  std::int16_t int16() const;
  /// Count byte c, then min(c, width-1) bytes as stored: valid until the record buffer next changes.
  std::string_view countedView() const;

  std::size_t offset() const { return offset_; }
  std::size_t width() const { return width_; }

 private:
  friend class RecordFile;
  const std::uint8_t* bytes() const;

  RecordFile* file_ = nullptr;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;           // 0: never bound
  std::vector<std::uint8_t> kept_;  // the bytes while no file holds the field
};

struct FieldBinding {
  RecordField& field;
  int width;
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  /// `name` in the current folder; a missing file is created empty.
  void open(FileSystem& files, const std::string& name, int recordLength,
            OpenMode mode = OpenMode::ReadWriteCreate);
  /// Fields on consecutive bytes from offset 0; a field bound elsewhere moves here.
  void bind(std::initializer_list<FieldBinding> fields);
  /// Bytes past the end of the file read as zero. n < 1, which a 16-bit
  /// record counter gives past 32767, is a RunError.
  void readRecord(long n);
  /// From now on records come from a read-ahead of about 64 KiB, read again
  /// whenever `stalls` has moved since it was filled: another program may
  /// have written while the run was held up.
  void readAhead(const StallCount& stalls);
  void dropReadAhead() { aheadFilled_ = 0; }
  /// ORs `bits` into byte `position` of record n as the file holds it now:
  /// the byte and the `unchanged` ranges are read afresh, and the byte alone
  /// is written back, so what another program changed meanwhile stays.
  /// Where the file no longer reaches the byte, or a range no longer holds
  /// what the buffer does (a pack has moved another record there), nothing
  /// is written and the result is false. Through a shared mapping where
  /// there is one (msgbase/mapped_marks.h).
  bool setBitsInPlace(long n, std::size_t position, std::uint8_t bits, std::span<const ByteRange> unchanged = {});
  /// Nothing of the marks keeps another program from cutting the file until
  /// the next one (a mapped view, on Windows).
  void pauseMarks() noexcept { mapped_.pause(); }
  void sync();
  /// RunError when the name now leads to another file or to none, or the
  /// file is shorter than at its open: the base was rewritten under the run.
  void checkUnchanged() const;
  /// Every field keeps its bytes; closed stays closed.
  void close();
  /// A failure of the system's close ignored (the end of a run).
  void closeQuietly() noexcept;

  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.name(); }
  bool created() const { return created_; }

 private:
  friend class RecordField;
  void detach(RecordField& field);
  void forget() noexcept;
  std::uint64_t byteOffset(long n) const;
  void keepMarked(std::size_t position, std::uint64_t offset, std::uint8_t now);
  void readFromFile(std::uint64_t offset);
  [[noreturn]] void failRecordNumber(long n) const;

  OsFile file_;
  MappedMarks mapped_;                  // marks through a mapping, where there is one
  std::vector<std::uint8_t> buffer_;    // the record, L bytes
  std::vector<std::uint8_t> fresh_;     // setBitsInPlace's read, L bytes: nothing allocated there
  std::vector<RecordField*> fields_;
  std::vector<std::uint8_t> ahead_;     // whole records of the file
  std::uint64_t aheadStart_ = 0;        // file offset of ahead_[0]
  std::size_t aheadFilled_ = 0;         // bytes of ahead_ that hold the file; 0: none
  const StallCount* stalls_ = nullptr;  // none: no read-ahead
  std::uint32_t aheadStalls_ = 0;       // its value when the read-ahead was filled
  FileStatus opened_;                   // as the open found it
  bool created_ = false;
};

inline constexpr std::size_t kReadAheadBytes = 64 * 1024;

inline std::uint64_t RecordFile::byteOffset(long n) const {
  if (n < 1) failRecordNumber(n);
  const std::uint64_t index = static_cast<std::uint64_t>(n) - 1;
  constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
  // Comparisons only, no division.
  const std::uint64_t offset = index <= kLimit ? index * buffer_.size() : kLimit + 1;
  if (offset > kLimit) failRecordNumber(n);
  return offset;
}

inline void RecordFile::readRecord(long n) {
  signals::checkpoint();  // between records
  assert(isOpen());
  const std::uint64_t offset = byteOffset(n);
  const std::size_t length = buffer_.size();
  // Unsigned: an offset before the block wraps round to a huge distance.
  const std::uint64_t into = offset - aheadStart_;
  if (into < aheadFilled_ && aheadFilled_ - into >= length && stalls_->value() == aheadStalls_) [[likely]] {
    std::memcpy(buffer_.data(), ahead_.data() + into, length);
    return;
  }
  readFromFile(offset);
}

inline const std::uint8_t* RecordField::bytes() const {
  assert(width_ != 0);
  return file_ != nullptr ? file_->buffer_.data() + offset_ : kept_.data();
}

inline std::int16_t RecordField::int16() const {
  assert(width_ >= 2);
  const std::uint8_t* data = bytes();
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
}

inline std::string_view RecordField::countedView() const {
  const std::uint8_t* data = bytes();
  const std::size_t length = data[0] < width_ - 1 ? data[0] : width_ - 1;
  return std::string_view(reinterpret_cast<const char*>(data + 1), length);
}

}  // namespace zarn
