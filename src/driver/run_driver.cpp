#include "driver/run_driver.h"

#include "driver/command_line.h"
#include "base/upper_case.h"
#include "marking/area_list.h"
#include "marking/flagged_names.h"
#include "marking/marking_pass.h"
#include "marking/progress_file.h"
#include "msgbase/dos_names.h"

namespace zarn {
namespace {

constexpr std::string_view kUsage[] = {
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

void printUsage(Console& console) {
  for (const std::string_view line : kUsage) {
    if (!line.empty()) console.writeText(line);
    console.lineEnd();
  }
}

void reportBadCommandLine(Console& console) {
  console.beep();
  console.writeText("ZARN: Incorrect command line. Type ZARN for help.");
  console.lineEnd();
}

}  // namespace

std::string reasonLine(std::string_view subject, std::string_view reason) {
  std::string line = "zarn: ";
  if (!subject.empty()) {
    line += subject;
    line += ": ";
  }
  line += reason;
  line += '\n';
  return line;
}

std::string quotedText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\') {
      quoted += c;
    } else {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0F];
    }
  }
  quoted += '"';
  return quoted;
}

int RunDriver::run(const CommandLineSource& commandLine) {
  // Every failure, whatever its kind, ends in the one trap: the screen's
  // message, the terminal given back, status 1 and the reason.
  return trapFailures([&] { return runSteps(commandLine()); },
                      [this](std::string_view subject, std::string_view reason) { return errorTrap(subject, reason); });
}

int RunDriver::runSteps(std::string_view commandLine) {
  // The names first, so that a name that matches twice stops the run
  // before any file is created.
  const std::string areaFile = dosName(files_, "ZARN.DAT");
  const std::string userFile = dosName(files_, "USERS.BBS");
  const std::string headerFile = dosName(files_, "MSGHDR.BBS");
  const std::string indexFile = dosName(files_, "MSGIDX.BBS");
  const std::string progressName = dosName(files_, "ZARN.IDX");
  const std::string infoFile = dosName(files_, "MSGINFO.BBS");

  // Everything that can fail on a missing or broken file comes before the
  // first character on the screen.
  const AreaList areas = readAreaList(files_, areaFile);
  // Only MSGHDR.BBS is written: the files only read need no write permission.
  open(users_, userFile, UserRecord::kLength, OpenMode::ReadCreate);
  bindUserRecord(users_, user_);
  open(headers_, headerFile, MessageHeader::kLength, OpenMode::ReadWriteCreate);
  bindMessageHeader(headers_, header_, entry_.board);
  open(index_, indexFile, MessageIndexEntry::kLength, OpenMode::ReadCreate);
  bindMessageIndexEntry(index_, entry_);
  for (RecordFile* file : {&users_, &headers_, &index_}) file->readAhead(console_.stalls());
  const std::int16_t progress = loadProgress(files_, progressName);
  const std::int16_t highest = readHighestMessageNumber(infoFile);

  console_.lineEnd();
  console_.clearScreen();
  console_.setColour(15, 0);
  console_.writeText(kBanner);
  console_.lineEnd();
  console_.setColour(7, 0);
  console_.lineEnd();

  const std::string argument = argumentText(commandLine);
  if (argument.empty()) {
    printUsage(console_);
    return endRun(ExitSuccess);
  }
  const std::string flag = upperCase(argument);
  if (!isValidFlag(flag)) {
    reportBadCommandLine(console_);
    const int status = endRun(ExitRefused);
    // The screen's message says only that; a script's log needs the rule.
    tell(quotedText(argument) + " is not a flag",
         "a flag is a letter A-D and a digit 1-8, with nothing after it, not even a blank");
    return status;
  }

  const auto names = collectFlaggedNames(flag, users_, user_, console_);
  if (!names) return endRun(ExitSuccess);
  const auto start = findResumeRecord(progress, highest, index_, entry_, console_);
  if (!start) return endRun(ExitSuccess);
  // Made before anything is marked: a folder where it cannot be made fails here.
  FileReplacement pendingSave = prepareProgressSave(files_, progressName);
  const MarkingOutcome outcome = runMarkingPass(headers_, header_, index_, entry_, *names, areas, *start, console_);
  headers_.sync();  // the marks are on the disk before ZARN.IDX says they are done
  // A base rewritten under the run (renamed over, cut, packed) is found before the save.
  headers_.checkUnchanged();
  index_.checkUnchanged();

  users_.close();
  headers_.close();
  index_.close();
  saveProgress(pendingSave, outcome.lastExamined);
  const int status = endRun(ExitSuccess);
  // Messages passed over now are never examined again: the sysop must know.
  if (areas.empty())
    tell(areaFile, "warning: no board from 1 to 255 is listed, so no message was marked; ZARN.IDX has moved on");
  return status;
}

std::int16_t RunDriver::readHighestMessageNumber(const std::string& name) {
  RecordFile info;
  MessageBaseInfo layout;
  open(info, name, MessageBaseInfo::kLength, OpenMode::ReadCreate);
  bindMessageBaseInfo(info, layout);
  info.readRecord(1);
  const std::int16_t highest = layout.highest.int16();
  info.close();
  return highest;
}

int RunDriver::errorTrap(std::string_view subject, std::string_view reason) {
  try {
    console_.beep();
    console_.writeText("ZARN: Can't find essential file!");
    console_.lineEnd();
  } catch (...) {
    // A screen that cannot take the message: the status and the reason still tell.
  }
  // A failed run says so in its exit status and on standard error, so that
  // a nightly maintenance script and its mail can tell what went wrong; the
  // line comes after the terminal is given back, below the screen.
  const int status = endRun(ExitFailure);
  tell(subject, reason);
  return status;
}

void tellReason(const ReasonWriter& write, std::string_view subject, std::string_view reason) noexcept {
  if (!write) return;
  try {
    write(reasonLine(subject, reason));
  } catch (...) {
    // Nothing is left to report to.
  }
}

void RunDriver::open(RecordFile& file, const std::string& name, int recordLength, OpenMode mode) {
  file.open(files_, name, recordLength, mode);
  if (file.created()) created_.push_back(file.path());
}

int RunDriver::endRun(int status) {
  console_.waitForBeep();
  users_.closeQuietly();
  headers_.closeQuietly();
  index_.closeQuietly();
  console_.restore();
  // A board file that was not there is most often a run in the wrong
  // folder: the run goes on as with an empty file, and cron mails this.
  for (const std::string& name : created_) tell(name, "warning: there was no such file, so it was created empty");
  return status;
}

}  // namespace zarn
