// ProgressFile (ZARN.IDX) and the resume point: where this run's marking pass
// starts, from the number of the last header the previous run examined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

class ProgressFile {
 public:
  explicit ProgressFile(std::string path = "ZARN.IDX") : path_(std::move(path)) {}

  /// The first item of the file as a 16-bit integer. A missing file, no item,
  /// or a number outside 16 bits is a RunError.
  std::int16_t load() const;
  /// Replaces the file with one line in the printed-number form and CR LF.
  /// The old file stays untouched unless the new one is complete on disk.
  void save(std::int16_t lastExamined) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The record at which the marking pass starts. Writes the renumber and search
/// lines; returns nothing after "Not found!" (the run then ends).
std::optional<std::int16_t> findResumeRecord(std::int16_t progress, std::int16_t highest, RecordFile& index,
                                             const MessageIndexEntry& entry, Console& console);

}  // namespace zarn
