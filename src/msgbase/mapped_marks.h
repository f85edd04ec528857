// Marks made through a shared writable mapping of the header file, on file
// systems whose page cache is the file itself: the reread of the record
// and the OR of the bits into the attribute byte are plain memory accesses,
// the OR an atomic one, so another program's write lands wholly before or
// after it and a byte the file no longer reaches is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarn {

/// Bytes `size` from `offset` of a record.
struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

class MappedMarks {
 public:
  enum class Outcome {
    Marked,    // the bits are in the byte
    Skipped,   // the file no longer reaches the record, or another record has its place: nothing written
    Unmapped,  // no mapping here: nothing done, and none is tried again
  };

  MappedMarks() = default;
  ~MappedMarks() { detach(); }
  MappedMarks(const MappedMarks&) = delete;
  MappedMarks& operator=(const MappedMarks&) = delete;

  /// Marks on the open file `native` (a descriptor; a HANDLE on Windows)
  /// may go through a mapping from now on, where its file system's page
  /// cache is the file; the fault of a cut is caught while attached.
  void attach(std::intptr_t native) noexcept;
  /// Unmaps; the marks go by read and write again.
  void detach() noexcept;
  bool attached() const { return native_ != -1; }

  /// ORs `bits` into byte `position` of the `length` bytes at `start` when
  /// each range of `unchanged` holds what `expected` (the record as read)
  /// does there; `now` is then the byte with the bits.
  Outcome setBits(std::uint64_t start, std::size_t length, std::size_t position, std::uint8_t bits,
                  std::span<const ByteRange> unchanged, const std::uint8_t* expected, std::uint8_t& now);
  /// Lets go of what would keep another program from cutting the file: the
  /// view on Windows, which refuses a cut while one is mapped. The pass
  /// has it run before each send of the screen, which may hold it up for any time.
  void pause() noexcept;

 private:
  enum class Reach { Mapped, Beyond, Refused };
  /// Bytes of the file one window maps: few map calls, few pages resident.
  static constexpr std::size_t kWindowBytes = 256 * 1024;
  /// Maps bytes [start, start + length) of the file if the window does not hold them.
  Reach map(std::uint64_t start, std::size_t length);
  void unmap() noexcept;
  static bool pageCacheIsTheFile(std::intptr_t native) noexcept;

  std::intptr_t native_ = -1;
  std::uint8_t* window_ = nullptr;  // the mapped window, or none
  std::uint64_t windowStart_ = 0;   // file offset of window_[0]
  std::size_t windowSize_ = 0;
  void* section_ = nullptr;         // Windows' file mapping object
};

}  // namespace zarn
