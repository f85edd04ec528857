// RecordFile and RecordField: random access to a file of fixed-length records
// with no header. Record n (from 1) occupies bytes (n-1)*L .. n*L-1. The file
// has one record buffer of exactly L bytes; a RecordField is a named view of
// consecutive bytes of that buffer. Every failure raises RunError.
//
// A file told how often the run has been held up (readAhead) serves records
// from a read-ahead of whole records (about 64 KiB) filled by one positioned
// read, so a scan costs one call per block, not one per record. A record the
// read-ahead does not hold whole (the block's end, the file's end as it was
// then, a record before it) is read afresh, so zeros come only from a read
// that found the file ending there. The read-ahead is dropped when the run
// has been held up since it was filled, and at close; the one-byte mark
// never reads from it, and keeps its copy of the byte in step with the
// file. A file that cannot know of holds reads every record from the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/mapped_marks.h"
#include "msgbase/os_file.h"

namespace zarn {

class RecordFile;

/// A view of `width` bytes at `offset` of one RecordFile's buffer. While bound
/// it holds no bytes of its own; after its file closes (or it is dropped by
/// the file) it keeps the bytes it showed last.
class RecordField {
 public:
  RecordField() = default;
  ~RecordField();
  RecordField(const RecordField&) = delete;
  RecordField& operator=(const RecordField&) = delete;

  /// The first byte, 0..255.
  int byteValue() const;
  /// The k-th byte, k from 1 to width; other k is an error.
  int byteAt(int k) const;
  /// The first two bytes, little-endian, signed; narrower than 2 is an error.
  std::int16_t int16() const;
  /// Count byte c, then min(c, width-1) bytes exactly as stored, without a
  /// copy: valid until the record buffer next changes.
  std::string_view countedView() const;

  bool isBound() const { return file_ != nullptr; }
  std::size_t offset() const { return offset_; }
  std::size_t width() const { return width_; }

 private:
  friend class RecordFile;
  const std::uint8_t* bytes() const;
  [[noreturn]] static void failUnbound();
  [[noreturn]] static void failNarrow();

  RecordFile* file_ = nullptr;     // bound file, or none
  std::size_t offset_ = 0;         // first byte in the record
  std::size_t width_ = 0;          // bytes in the view
  std::vector<std::uint8_t> kept_; // own bytes while unbound
};

/// One field of a layout and its width, for RecordFile::bind.
struct FieldBinding {
  RecordField& field;
  int width;
};

class RecordFile {
 public:
  RecordFile() = default;
  /// Closes the file if still open, ignoring a failure to close.
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  /// Opens `name` in the current folder of `files` for reading and writing,
  /// or for reading only (OpenMode::ReadCreate); a missing file is created
  /// empty. Nothing is read.
  void open(FileSystem& files, const std::string& name, int recordLength,
            OpenMode mode = OpenMode::ReadWriteCreate);
  /// Binds fields to consecutive bytes from offset 0. A field already bound
  /// elsewhere moves here. A field reaching past the record is an error.
  void bind(std::span<const FieldBinding> fields);
  void bind(std::initializer_list<FieldBinding> fields) { bind(std::span<const FieldBinding>(fields.begin(), fields.size())); }
  /// Record n into the buffer: from the read-ahead when it holds the whole
  /// record; else read from the file until all bytes asked for (the record,
  /// or a block from it on when reading ahead) have arrived or the file ends.
  /// Only bytes past the end read as zero. n < 1, or an offset beyond 32
  /// bits, is an error. Past the end is not.
  void readRecord(long n);
  /// From now on records are read ahead, and the read-ahead is dropped
  /// whenever `holds` (how often the run was held up: a screen that had to
  /// wait, a stop) has changed since it was filled. `holds` outlives the
  /// file's use; the next open reads record by record again.
  void readAhead(const std::atomic<std::uint32_t>& holds);
  /// Forgets the read-ahead: the next record read comes from the file.
  void dropReadAhead() { aheadFilled_ = 0; }
  /// ORs `bits` into byte `position` (from 0) of record n as the file holds
  /// it now: the byte and the ranges of `unchanged` are read afresh from the
  /// file (never from the record buffer) and the byte is written back alone,
  /// so whatever else another program changed in the file meanwhile stays.
  /// When the file no longer reaches that byte, or a range of `unchanged`
  /// no longer holds what the buffer does (another record has taken the
  /// place), nothing is written, the read-ahead is dropped (the file is
  /// being rewritten) and the result is false. Between the read
  /// and the write there is only the comparison and the OR, with the
  /// signals that stop or end a run held. The buffer's copy of the byte
  /// follows the file's.
  /// Where the file system's page cache is the file, a file opened for
  /// writing is marked through a shared mapping (msgbase/mapped_marks.h):
  /// the reread and the OR are then memory accesses, the OR atomic.
  bool setBitsInPlace(long n, std::size_t position, std::uint8_t bits, std::span<const ByteRange> unchanged = {});
  /// The marks pause: nothing of theirs keeps another program from cutting
  /// the file until the next one (a mapped view, on Windows).
  void pauseMarks() noexcept { mapped_.pause(); }
  /// Forces the marks written so far to the disk.
  void sync();
  /// Detaches every bound field (each keeps its bytes), then closes. Closing a
  /// closed file does nothing.
  void close();
  /// The same, ignoring a failure of the system's close (the end of a run).
  void closeQuietly() noexcept;

  bool isOpen() const { return file_.isOpen(); }
  int recordLength() const { return static_cast<int>(buffer_.size()); }
  const std::string& path() const { return file_.name(); }
  FileHandle handle() const { return file_.handle(); }

 private:
  friend class RecordField;
  /// The field keeps its current bytes and leaves this file's list.
  void detach(RecordField& field);
  void detachAll();
  std::uint64_t byteOffset(long n) const;
  /// The buffer from byte `count` on becomes zero: the record ends early.
  void zeroFrom(std::size_t count);
  /// The buffer's and the read-ahead's copy of a byte just marked, at `offset` of the file.
  void keepMarked(std::size_t position, std::uint64_t offset, std::uint8_t now);
  /// Reads the record at `offset` from the file, with a block behind it when reading ahead.
  void readFromFile(std::uint64_t offset);
  [[noreturn]] static void failClosed(const char* action);
  [[noreturn]] void failRecordNumber(long n) const;
  [[noreturn]] void failOffset() const;

  OsFile file_;
  MappedMarks mapped_;                  // marks through a mapping, where there is one
  std::vector<std::uint8_t> buffer_;    // the record buffer, L bytes
  std::vector<std::uint8_t> fresh_;     // setBitsInPlace's own read, L bytes: nothing allocated there
  std::vector<RecordField*> fields_;    // fields bound to this file
  std::vector<std::uint8_t> ahead_;     // the read-ahead: whole records of the file
  std::uint64_t aheadStart_ = 0;        // file offset of ahead_[0]
  std::size_t aheadFilled_ = 0;         // bytes of ahead_ that hold the file; 0: none
  const std::atomic<std::uint32_t>* holds_ = nullptr;  // the run's hold count; none: no read-ahead
  std::uint32_t aheadHolds_ = 0;        // its value when the read-ahead was filled
};

/// Bytes a read-ahead block aims at; rounded down to whole records.
inline constexpr std::size_t kReadAheadBytes = 64 * 1024;

// What the marking pass calls for every message, inline; failures out of line.

inline std::uint64_t RecordFile::byteOffset(long n) const {
  if (n < 1) failRecordNumber(n);
  const std::uint64_t index = static_cast<std::uint64_t>(n) - 1;
  constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
  // Comparisons only, no division.
  const std::uint64_t offset = index <= kLimit ? index * buffer_.size() : kLimit + 1;
  if (offset > kLimit) failOffset();
  return offset;
}

inline void RecordFile::readRecord(long n) {
  if (!isOpen()) failClosed("reading");
  const std::uint64_t offset = byteOffset(n);
  const std::size_t length = buffer_.size();
  // Unsigned: an offset before the block wraps round to a huge distance.
  const std::uint64_t into = offset - aheadStart_;
  // aheadFilled_ is 0 without a hold count, so holds_ is not null here.
  if (into < aheadFilled_ && aheadFilled_ - into >= length &&
      holds_->load(std::memory_order_relaxed) == aheadHolds_) [[likely]] {
    std::memcpy(buffer_.data(), ahead_.data() + into, length);
    return;
  }
  readFromFile(offset);
}

inline const std::uint8_t* RecordField::bytes() const {
  if (width_ == 0) failUnbound();
  return file_ != nullptr ? file_->buffer_.data() + offset_ : kept_.data();
}

inline int RecordField::byteValue() const { return bytes()[0]; }

inline std::int16_t RecordField::int16() const {
  const std::uint8_t* data = bytes();
  if (width_ < 2) failNarrow();
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
}

inline std::string_view RecordField::countedView() const {
  const std::uint8_t* data = bytes();
  const std::size_t length = data[0] < width_ - 1 ? data[0] : width_ - 1;
  return std::string_view(reinterpret_cast<const char*>(data + 1), length);
}

}  // namespace zarn
