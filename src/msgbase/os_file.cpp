/*
 * Passes each call on to the FileSystem that opened the handle and turns its error results into
 * RunError. The object owns its handle whenever handle_ is not kNoFile, and open(), adopt(), a
 * move and close() keep it to one owner. files_ is only borrowed, so the FileSystem must outlive
 * the open file, and a file must be opened before it is read, written or synced.
 */
#include "msgbase/os_file.h"

#include <utility>

#include "base/run_error.h"

namespace zarn {

OsFile::~OsFile() { close(); }

// The source is left with kNoFile, so its destructor closes nothing.
OsFile::OsFile(OsFile&& other) noexcept
    : files_(other.files_), handle_(std::exchange(other.handle_, kNoFile)), name_(std::move(other.name_)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, kNoFile);
    name_ = std::move(other.name_);
  }
  return *this;
}

void OsFile::open(FileSystem& files, FileHandle folder, const std::string& name, Mode mode) {
  // Opened before adopt() closes the old file: if this throws, the object still holds the file it
  // had.
  const FileHandle handle = files.open(folder, name, mode);
  adopt(files, handle, name);
}

void OsFile::adopt(FileSystem& files, FileHandle handle, const std::string& name) {
  close();
  files_ = &files;
  handle_ = handle;
  name_ = name;
}

void OsFile::fail(const std::error_code& error) const { throw RunError(name_, error.message()); }

std::size_t OsFile::finishRead(std::uint64_t offset, unsigned char* bytes, std::size_t size, IoResult result) {
  // A read may bring fewer bytes than asked without being at the end (a
  // signal, a network or FUSE file system): only a read of 0 bytes is the end.
  std::size_t done = 0;
  for (;;) {
    if (result.error) {
      // An interrupted read falls through to the call below with done unchanged, so the same range
      // is asked for again.
      if (!isInterrupted(result.error)) fail(result.error);
    } else {
      if (result.count == 0) break;
      done += result.count;
      if (done >= size) break;
    }
    // With 100 bytes wanted and 40 arrived, this asks for 60 at offset + 40 and puts them behind
    // the first 40.
    result = files_->readAt(handle_, offset + done, bytes + done, size - done);
  }
  return done;
}

void OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  const IoResult result = retried([&] { return files_->writeAt(handle_, offset, data, size); });
  if (result.error) fail(result.error);
  // The rest is not sent in a second call; the bytes already accepted stay in the file.
  if (result.count != size) throw RunError(name_, "write accepted only in part");
}

std::size_t OsFile::read(void* data, std::size_t size) {
  const IoResult result = retried([&] { return files_->read(handle_, data, size); });
  if (result.error) fail(result.error);
  return result.count;
}

void OsFile::write(const void* data, std::size_t size) {
  const IoResult result = retried([&] { return files_->write(handle_, data, size); });
  if (result.error) fail(result.error);
  if (result.count != size) throw RunError(name_, "write accepted only in part");
}

void OsFile::syncData() {
  const std::error_code error = retried([&] { return files_->syncData(handle_); });
  if (error) fail(error);
}

void OsFile::sync() {
  const std::error_code error = retried([&] { return files_->syncAll(handle_); });
  if (error) fail(error);
}

std::error_code OsFile::close() {
  // Also covers an object that was never opened, whose files_ is null.
  if (!handle_.isOpen()) return {};
  // Not retried on EINTR: the handle is released either way.
  return files_->close(std::exchange(handle_, kNoFile));
}

}  // namespace zarn
