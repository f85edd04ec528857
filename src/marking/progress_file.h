// ZARN.IDX and the resume point: where this run's marking pass starts, from
// the number of the last header the previous run examined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "msgbase/file_replace.h"
#include "msgbase/file_system.h"
#include "msgbase/record_file.h"
#include "msgbase/record_layouts.h"

namespace zarn {

/// The first item of ZARN.IDX as a 16-bit integer. A missing file, no item,
/// or a number outside 16 bits is a RunError.
std::int16_t loadProgress(FileSystem& files, const std::string& path);

/// The save made ready before the marking pass, so that a folder where the
/// temporary cannot be made fails the run before anything is marked; a run
/// that ends without the save (a failure, a signal) removes it.
inline FileReplacement prepareProgressSave(FileSystem& files, const std::string& path) {
  return FileReplacement(files, kCurrentFolder, path, systemRandom);
}

/// Writes one line in the printed-number form and CR LF into the pending
/// temporary and puts it in the file's place. The old file stays untouched
/// unless the new one is complete on disk.
void saveProgress(FileReplacement& pending, std::int16_t lastExamined);

/// The record at which the marking pass starts. Writes the renumber and search
/// lines; returns nothing after "Not found!" (the run then ends).
std::optional<std::int16_t> findResumeRecord(std::int16_t progress, std::int16_t highest, RecordFile& index,
                                             const MessageIndexEntry& entry, Console& console);

}  // namespace zarn
