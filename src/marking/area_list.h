// AreaList: the boards whose mail is marked, read from ZARN.DAT.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "msgbase/file_system.h"

namespace zarn {

/// The boards 1-255 that the list names, which is all the pass asks of it:
/// a number outside 1..255 names no board (a header's board byte never
/// equals it) and a repeated one names its board once. Held as a set, so a
/// list of any length takes the same few bytes.
class AreaList {
 public:
  AreaList() = default;
  /// The boards these numbers name, as if read in this order.
  AreaList(std::initializer_list<std::int16_t> numbers) {
    for (const std::int16_t number : numbers) add(number);
  }

  void add(std::int16_t number) {
    if (number >= 1 && number <= 255) boards_.set(static_cast<std::size_t>(number));
  }
  bool contains(int board) const {
    return board >= 1 && board <= 255 && boards_[static_cast<std::size_t>(board)];
  }
  /// No board from 1 to 255, the numbers a board can have: nothing is marked.
  bool empty() const { return boards_.none(); }

  friend bool operator==(const AreaList&, const AreaList&) = default;

 private:
  std::bitset<256> boards_;
};

/// Opens the file, reads numbers until its end (or a Ctrl-Z), closes it; the
/// file is read as it goes, so its size costs no memory. A missing file, an
/// item that cannot be read, or a number outside 16 bits is a RunError.
AreaList readAreaList(FileSystem& files, const std::string& name = "ZARN.DAT");

}  // namespace zarn
