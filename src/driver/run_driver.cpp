#include "driver/run_driver.h"

#include "driver/command_line.h"
#include "driver/run_error.h"
#include "driver/upper_case.h"
#include "marking/area_list.h"
#include "marking/flagged_names.h"
#include "marking/marking_pass.h"
#include "marking/progress_file.h"

namespace zarn {

int RunDriver::run(std::string_view commandLine) {
  try {
    return runSteps(commandLine);
  } catch (const RunError&) {
    return errorTrap();
  }
}

int RunDriver::runSteps(std::string_view commandLine) {
  // Everything that can fail on a missing or broken file comes before the
  // first character on the screen.
  const AreaList areas = readAreaList("ZARN.DAT");
  users_.open("USERS.BBS", UserRecord::kLength);
  bindUserRecord(users_, user_);
  headers_.open("MSGHDR.BBS", MessageHeader::kLength);
  bindMessageHeader(headers_, header_, entry_.board);
  index_.open("MSGIDX.BBS", MessageIndexEntry::kLength);
  bindMessageIndexEntry(index_, entry_);
  const ProgressFile progressFile("ZARN.IDX");
  const std::int16_t progress = progressFile.load();
  const std::int16_t highest = readHighestMessageNumber();

  console_.lineEnd();
  console_.clearScreen();
  console_.setColour(15, 0);
  console_.writeText(kBanner);
  console_.lineEnd();
  console_.setColour(7, 0);
  console_.lineEnd();

  const std::string argument = argumentText(commandLine);
  if (argument.empty()) {
    printUsage();
    return endRun(ExitSuccess);
  }
  const std::string flag = upperCase(argument);
  if (!isValidFlag(flag)) {
    reportBadCommandLine();
    return endRun(ExitSuccess);
  }

  const auto names = collectFlaggedNames(flag, users_, user_, console_);
  if (!names) return endRun(ExitSuccess);
  const auto start = findResumeRecord(progress, highest, index_, entry_, console_);
  if (!start) return endRun(ExitSuccess);
  // Made before anything is marked: a folder where it cannot be made fails here.
  PendingSave pendingSave = progressFile.prepareSave();
  const MarkingOutcome outcome = runMarkingPass(headers_, header_, index_, entry_, *names, areas, *start, console_);

  users_.close();
  headers_.close();
  index_.close();
  progressFile.save(pendingSave, outcome.lastExamined);
  return endRun(ExitSuccess);
}

std::int16_t RunDriver::readHighestMessageNumber() {
  RecordFile info;
  MessageBaseInfo layout;
  info.open("MSGINFO.BBS", MessageBaseInfo::kLength);
  bindMessageBaseInfo(info, layout);
  info.readRecord(1);
  const std::int16_t highest = layout.highest.int16();
  info.close();
  return highest;
}

void RunDriver::printUsage() {
  static constexpr std::string_view kUsage[] = {
      "No command line specified.",
      "",
      "Command format: ZARN flag",
      "  where flag is something like a1 or b5",
      "",
      "If a person in the user file has the flag set then in all areas listed",
      "in ZARN.DAT messages to him will be set to received. This is so calling",
      "sysops etc do not get heaps of messages.",
      "",
  };
  for (const std::string_view line : kUsage) {
    if (!line.empty()) console_.writeText(line);
    console_.lineEnd();
  }
}

void RunDriver::reportBadCommandLine() {
  console_.beep();
  console_.writeText("ZARN: Incorrect command line. Type ZARN for help.");
  console_.lineEnd();
}

int RunDriver::errorTrap() {
  // Unlike the board software's own tools, a failed run says so in its exit
  // status, so a nightly maintenance script can tell.
  console_.beep();
  console_.writeText("ZARN: Can't find essential file!");
  console_.lineEnd();
  return endRun(ExitFailure);
}

int RunDriver::endRun(int status) {
  console_.waitForBeep();
  users_.closeQuietly();
  headers_.closeQuietly();
  index_.closeQuietly();
  console_.restore();
  return status;
}

}  // namespace zarn
