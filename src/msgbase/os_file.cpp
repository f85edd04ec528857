/*
 * Owns one handle of a FileSystem and turns failed reads, writes, syncs and opens into RunErrors
 * with the file's name. open hands its new handle to adopt, which first closes the earlier one.
 * Writes, syncs and repeated reads go through retried; finishRead takes over when the first read
 * in readAt fails or falls short. close returns its error instead of throwing, so the destructor
 * can call it.
 */
#include "msgbase/os_file.h"

#include <utility>

#include "base/run_error.h"

namespace zarn {

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept
    : files_(other.files_), handle_(std::exchange(other.handle_, kNoFile)), name_(std::move(other.name_)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  // Without this test a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, kNoFile);
    name_ = std::move(other.name_);
  }
  return *this;
}

void OsFile::open(FileSystem& files, FileHandle folder, const std::string& name, OpenMode mode, bool* created) {
  // Opened into a local, so a failure throws before the members change.
  FileHandle handle;
  if (const std::error_code error = files.open(folder, name, mode, handle, created)) throw RunError(name, error);
  adopt(files, handle, name);
}

void OsFile::adopt(FileSystem& files, FileHandle handle, const std::string& name) {
  close();
  files_ = &files;
  handle_ = handle;
  name_ = name;
}

std::size_t OsFile::finishRead(std::uint64_t offset, unsigned char* bytes, std::size_t size, IoResult result) {
  // Fewer bytes than asked need not be the end (a signal, a network or FUSE
  // file system): only a read of 0 bytes is.
  std::size_t done = 0;
  const auto rest = [&] { return files_->readAt(handle_, offset + done, bytes + done, size - done); };
  // With 3 of 10 bytes read, the next call asks for 7 at offset + 3. An interrupted result adds
  // nothing and goes round again; any other error ends the loop and is thrown.
  for (; !result.error || isInterrupted(result); result = retried(rest)) {
    if (result.error) continue;
    if (result.count == 0) return done;
    done += result.count;
    if (done >= size) return done;
  }
  throw RunError(name_, result.error);
}

void OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  const IoResult result = retried([&] { return files_->writeAt(handle_, offset, data, size); });
  if (result.error) throw RunError(name_, result.error);
  if (result.count != size) throw RunError(name_, "write accepted only in part");
}

void OsFile::syncData() {
  if (const std::error_code error = retried([&] { return files_->syncData(handle_); })) throw RunError(name_, error);
}

void OsFile::sync() {
  if (const std::error_code error = retried([&] { return files_->syncAll(handle_); })) throw RunError(name_, error);
}

std::error_code OsFile::close() {
  if (!handle_.isOpen()) return {};
  // Cleared before the call, so even a failed close is not made twice on one handle.
  return files_->close(std::exchange(handle_, kNoFile));
}

}  // namespace zarn
