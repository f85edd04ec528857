#include "msgbase/record_file.h"

#include <algorithm>
#include <cstring>

#include "base/run_error.h"
#include "base/signal_hold.h"

namespace zarn {

// ---- RecordField ----

RecordField::~RecordField() {
  if (file_ != nullptr) file_->detach(*this);
}

void RecordField::failUnbound() { throw RunError("record field was never bound"); }

void RecordField::failNarrow() { throw RunError("field too narrow for a 16-bit integer"); }

int RecordField::byteAt(int k) const {
  const std::uint8_t* data = bytes();
  if (k < 1 || static_cast<std::size_t>(k) > width_) throw RunError("byte position outside the field");
  return data[k - 1];
}

// ---- RecordFile ----

RecordFile::~RecordFile() {
  detachAll();
  file_.close();
}

void RecordFile::open(FileSystem& files, const std::string& name, int recordLength, OpenMode mode) {
  if (recordLength < 1) throw RunError("record length below 1");
  if (mode != OpenMode::ReadWriteCreate && mode != OpenMode::ReadCreate) throw RunError(name, "not a record file's open");
  close();
  file_.open(files, kCurrentFolder, name, mode);
  // Only the system's own handles can be mapped.
  if (mode == OpenMode::ReadWriteCreate && &files == &systemFileSystem()) mapped_.attach(file_.handle().value);
  const auto length = static_cast<std::size_t>(recordLength);
  buffer_.assign(length, 0);
  fresh_.assign(length, 0);
  holds_ = nullptr;
  ahead_.clear();
  aheadFilled_ = 0;
}

void RecordFile::readAhead(const std::atomic<std::uint32_t>& holds) {
  if (!isOpen()) failClosed("reading ahead in");
  holds_ = &holds;
  ahead_.resize(std::max<std::size_t>(1, kReadAheadBytes / buffer_.size()) * buffer_.size());
  aheadFilled_ = 0;
}

void RecordFile::bind(std::span<const FieldBinding> fields) {
  if (!isOpen()) throw RunError("binding fields to a closed record file");
  // Check the whole layout first, so a layout too wide binds nothing.
  std::size_t end = 0;
  for (const FieldBinding& binding : fields) {
    if (binding.width < 1) throw RunError("field width below 1");
    end += static_cast<std::size_t>(binding.width);
    if (end > buffer_.size()) throw RunError("layout wider than the record of " + path());
  }
  std::size_t offset = 0;
  for (const FieldBinding& binding : fields) {
    RecordField& field = binding.field;
    if (field.file_ != this) {
      if (field.file_ != nullptr) field.file_->detach(field);
      fields_.push_back(&field);
      field.file_ = this;
    }
    field.kept_.clear();
    field.offset_ = offset;
    field.width_ = static_cast<std::size_t>(binding.width);
    offset += field.width_;
  }
}

void RecordFile::failClosed(const char* action) { throw RunError(std::string(action) + " a closed record file"); }

void RecordFile::failRecordNumber(long n) const {
  // The passes count records in 16 bits: record 32768 comes out as -32768.
  throw RunError(path(), "record number " + std::to_string(n) + " below 1: more than 32767 records are not read");
}

void RecordFile::failOffset() const { throw RunError(path(), "record offset beyond 32 bits"); }

void RecordFile::zeroFrom(std::size_t count) {
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(count), buffer_.end(), 0);
}

void RecordFile::readFromFile(std::uint64_t offset) {
  const std::size_t length = buffer_.size();
  std::size_t count = 0;
  if (holds_ == nullptr) {
    count = file_.readAt(offset, buffer_.data(), length);
  } else {
    aheadFilled_ = 0;  // a failed read leaves no block behind
    aheadHolds_ = holds_->load(std::memory_order_relaxed);
    // One call in the usual case; short and interrupted reads are completed,
    // so fewer bytes than asked means the file ends there.
    const std::size_t filled = file_.readAt(offset, ahead_.data(), ahead_.size());
    aheadStart_ = offset;
    aheadFilled_ = filled;
    count = std::min(filled, length);
    std::memcpy(buffer_.data(), ahead_.data(), count);
  }
  // A partial last record, or one past the end, reads as zero bytes.
  if (count != length) zeroFrom(count);
}

bool RecordFile::setBitsInPlace(long n, std::size_t position, std::uint8_t bits, std::span<const ByteRange> unchanged) {
  if (!isOpen()) failClosed("writing");
  if (position >= buffer_.size()) throw RunError("byte position outside the record");
  std::size_t length = position + 1;  // bytes to read afresh, from the record's start
  for (const ByteRange& range : unchanged) {
    if (range.offset > buffer_.size() || range.size > buffer_.size() - range.offset)
      throw RunError("byte range outside the record");
    length = std::max(length, range.offset + range.size);
  }
  const std::uint64_t start = byteOffset(n);
  std::uint8_t* fresh = fresh_.data();
  // The window in which another program's change to the byte would be lost:
  // from here to the write, only comparisons and the OR.
  // A stop or an end waits until the byte is written back: the pass keeps
  // both caught (the temporary's removal), terminal or not, and the hold
  // makes them wait.
  const SignalHold hold;
  std::uint8_t now = 0;
  switch (mapped_.setBits(start, length, position, bits, unchanged, buffer_.data(), now)) {
    case MappedMarks::Outcome::Marked:
      keepMarked(position, start + position, now);
      return true;
    case MappedMarks::Outcome::Skipped:
      dropReadAhead();
      return false;
    case MappedMarks::Outcome::Unmapped:
      break;
  }
  const std::size_t count = file_.readAt(start, fresh, length);
  // A file that became shorter is never grown back: the byte is gone. Either
  // way another program has rewritten the file: what was read ahead is not
  // to be trusted for the records after this one either.
  if (count <= position) {
    dropReadAhead();
    return false;
  }
  for (const ByteRange& range : unchanged)
    if (range.offset + range.size > count || std::memcmp(fresh + range.offset, buffer_.data() + range.offset, range.size) != 0) {
      dropReadAhead();
      return false;
    }
  fresh[position] |= bits;
  file_.writeAt(start + position, fresh + position, 1);
  keepMarked(position, start + position, fresh[position]);
  return true;
}

void RecordFile::keepMarked(std::size_t position, std::uint64_t offset, std::uint8_t now) {
  buffer_[position] = now;
  if (offset - aheadStart_ < aheadFilled_) ahead_[offset - aheadStart_] = now;
}

void RecordFile::sync() {
  if (!isOpen()) failClosed("syncing");
  mapped_.pause();
  file_.syncData();
}

void RecordFile::close() {
  if (!isOpen()) return;
  mapped_.detach();
  detachAll();
  buffer_.clear();
  ahead_.clear();
  dropReadAhead();
  if (const std::error_code closed = file_.close()) throw RunError(path(), closed.message());
}

void RecordFile::closeQuietly() noexcept {
  if (!isOpen()) return;
  mapped_.detach();
  detachAll();
  buffer_.clear();
  ahead_.clear();
  dropReadAhead();
  file_.close();
}

void RecordFile::detach(RecordField& field) {
  field.kept_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(field.offset_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(field.offset_ + field.width_));
  field.file_ = nullptr;
  fields_.erase(std::remove(fields_.begin(), fields_.end(), &field), fields_.end());
}

void RecordFile::detachAll() {
  while (!fields_.empty()) detach(*fields_.back());
}

}  // namespace zarn
