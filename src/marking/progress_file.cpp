#include "marking/progress_file.h"

#include "msgbase/numeric_text.h"
#include "msgbase/text_file.h"

namespace zarn {

std::int16_t loadProgress(FileSystem& files, const std::string& path) {
  TextFile file;
  file.openForReading(files, path);
  const std::int16_t progress = roundToInt16(file.readNumber(), path);
  file.close();
  return progress;
}

void saveProgress(FileReplacement& pending, std::int16_t lastExamined) {
  // Never empty the old file first: a complete new one beside it is renamed
  // over the old, so a crash or a full disk leaves one or the other.
  TextFile& file = pending.file();
  file.writeNumber(lastExamined);
  file.writeLineEnd();
  pending.commit();
}

std::optional<std::int16_t> findResumeRecord(std::int16_t progress, std::int16_t highest, RecordFile& index,
                                             const MessageIndexEntry& entry, Console& console) {
  if (progress > highest) {
    progress = 0;
    console.writeText("Message base has been renumbered, processing ALL messages");
    console.lineEnd();
  }
  if (progress == 0) return std::int16_t{1};

  console.writeText("Searching for last message processed.... ");
  std::int16_t record = 1;
  index.readRecord(record);
  while (entry.number.int16() < progress && entry.board.byteValue() != 0) {
    record = static_cast<std::int16_t>(record + 1);
    index.readRecord(record);
  }
  if (entry.board.byteValue() == 0) {
    console.writeText("Not found!");
    console.lineEnd();
    return std::nullopt;
  }
  console.writeNumber(entry.number.int16());
  console.lineEnd();
  return record;
}

}  // namespace zarn
