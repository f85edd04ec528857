#include "msgbase/record_file.h"

#include <algorithm>

#include "base/run_error.h"
#include "base/before_wait.h"

namespace zarn {
namespace {

[[noreturn]] void failChanged(const std::string& name, const std::string& what) {
  throw RunError(name + " " + what + " during the run; ZARN.IDX is left as it was, so the next run examines "
                 "these messages again");
}

FileStatus statusOf(FileSystem& files, FileHandle handle, const std::string& name) {
  FileStatus status;
  if (const std::error_code error = retried([&] { return files.statusOfFile(handle, status); }))
    throw RunError(name, error);
  return status;
}

}  // namespace

RecordField::~RecordField() {
  if (file_ != nullptr) file_->detach(*this);
}

RecordFile::~RecordFile() { closeQuietly(); }

void RecordFile::open(FileSystem& files, const std::string& name, int recordLength, OpenMode mode) {
  assert(recordLength >= 1 && (mode == OpenMode::ReadWriteCreate || mode == OpenMode::ReadCreate));
  close();
  file_.open(files, kCurrentFolder, name, mode, &created_);
  opened_ = statusOf(files, file_.handle(), name);
  // Only the system's own handles can be mapped.
  if (mode == OpenMode::ReadWriteCreate && &files == &systemFileSystem()) mapped_.attach(file_.handle().value);
  const auto length = static_cast<std::size_t>(recordLength);
  buffer_.assign(length, 0);
  fresh_.assign(length, 0);
  stalls_ = nullptr;
}

void RecordFile::readAhead(const StallCount& stalls) {
  assert(isOpen());
  stalls_ = &stalls;
  ahead_.resize(std::max<std::size_t>(1, kReadAheadBytes / buffer_.size()) * buffer_.size());
  aheadFilled_ = 0;
}

void RecordFile::bind(std::initializer_list<FieldBinding> fields) {
  assert(isOpen());
  std::size_t offset = 0;
  for (const FieldBinding& binding : fields) {
    assert(binding.width >= 1 && offset + static_cast<std::size_t>(binding.width) <= buffer_.size());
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

void RecordFile::failRecordNumber(long n) const {
  // The passes count records in 16 bits: record 32768 comes out as -32768.
  if (n < 1)
    throw RunError(path(), "record number " + std::to_string(n) + " below 1: more than 32767 records are not read");
  throw RunError(path(), "record offset beyond 32 bits");
}

void RecordFile::readFromFile(std::uint64_t offset) {
  const std::size_t length = buffer_.size();
  std::size_t count = 0;
  beforeWait();
  if (stalls_ == nullptr) {
    count = file_.readAt(offset, buffer_.data(), length);
  } else {
    aheadFilled_ = 0;  // a failed read leaves no block behind
    aheadStalls_ = stalls_->value();
    // Short and interrupted reads are completed: fewer bytes than asked is the file's end.
    const std::size_t filled = file_.readAt(offset, ahead_.data(), ahead_.size());
    aheadStart_ = offset;
    aheadFilled_ = filled;
    count = std::min(filled, length);
    std::memcpy(buffer_.data(), ahead_.data(), count);
  }
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(count), buffer_.end(), 0);
}

bool RecordFile::setBitsInPlace(long n, std::size_t position, std::uint8_t bits, std::span<const ByteRange> unchanged) {
  assert(isOpen() && position < buffer_.size());
  std::size_t length = position + 1;  // bytes to read afresh, from the record's start
  for (const ByteRange& range : unchanged) {
    assert(range.offset <= buffer_.size() && range.size <= buffer_.size() - range.offset);
    length = std::max(length, range.offset + range.size);
  }
  const std::uint64_t start = byteOffset(n);
  std::uint8_t* fresh = fresh_.data();
  // The window in which another program's change to the byte would be lost:
  // from here to the write, only comparisons and the OR, and no checkpoint.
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
  // A file that became shorter is never grown back. Either way another
  // program is rewriting the file: the read-ahead is not to be trusted.
  bool matched = count > position;
  for (const ByteRange& range : unchanged)
    matched = matched && range.offset + range.size <= count &&
              std::memcmp(fresh + range.offset, buffer_.data() + range.offset, range.size) == 0;
  if (!matched) {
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
  assert(isOpen());
  mapped_.pause();
  beforeWait();
  file_.syncData();
  signals::checkpoint();
}

void RecordFile::checkUnchanged() const {
  FileSystem& files = file_.files();
  const FileStatus now = statusOf(files, file_.handle(), path());
  FileStatus named;
  const std::error_code missing = retried([&] { return files.statusOfName(kCurrentFolder, path(), named); });
  if (missing == std::errc::no_such_file_or_directory) failChanged(path(), "was removed");
  if (missing) throw RunError(path(), missing);
  if (named.type == FileType::Link) {
    // The name is a link: what it leads to now, by the rules of the open.
    OsFile again;
    again.open(files, kCurrentFolder, path(), OpenMode::ReadOnly);
    named = statusOf(files, again.handle(), path());
  }
  // Renamed over, or removed and made anew: the marks went to a file no name leads to.
  if (!named.sameFileAs(now) || now.links == 0) failChanged(path(), "was replaced");
  // Cut or packed: messages may have moved into places the pass had passed.
  if (now.size < opened_.size) failChanged(path(), "became shorter");
}

void RecordFile::close() {
  forget();
  if (const std::error_code closed = file_.close()) throw RunError(path(), closed);
}

void RecordFile::closeQuietly() noexcept {
  forget();
  file_.close();
}

void RecordFile::forget() noexcept {
  mapped_.detach();
  while (!fields_.empty()) detach(*fields_.back());  // each keeps its bytes
  buffer_.clear();
  ahead_.clear();
  dropReadAhead();
}

void RecordFile::detach(RecordField& field) {
  field.kept_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(field.offset_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(field.offset_ + field.width_));
  field.file_ = nullptr;
  fields_.erase(std::remove(fields_.begin(), fields_.end(), &field), fields_.end());
}

}  // namespace zarn
