/*
 * Keeps the faults as a constant table and hands each kind of run its own share. A caller gets
 * copies of the rows from faultRows, arms the fault that a row's call, file and effect describe,
 * and checks the board against the row's outcome. describe turns an outcome into words, and the
 * stream operator names a row. The table is the only data here and nothing changes it, so the
 * functions can be called in any order.
 */
#include "support/fault_table.h"

namespace zarn::testing {

namespace {

using C = FaultCall;
using E = FaultEffect;
using O = FaultOutcome;
using R = FaultRunner;

// The star stands for whatever part of the name differs from run to run. The plain name "ZARN.IDX"
// does not match this pattern, nor does this pattern match the plain name, so rows on the progress
// file and rows on its temporary strike different calls. The wider pattern "ZARN.*" takes in both.
constexpr const char* kTemporary = "ZARN.IDX.*.tmp";

// The values are matched to the fields of FaultRow by position, and a row that stops early takes
// the defaults for the rest: both runners, argument "a1", no note, last k 1000. To set a late
// field, the ones before it must be written out, which is why a row that ends in 1 also spells out
// R::Both, "a1" and "".
const FaultRow kRows[] = {
    {"OpenAreaList", C::Open, "ZARN.DAT", E::Fail, O::Nothing},
    {"OpenUserFile", C::Open, "USERS.BBS", E::Fail, O::Nothing},
    {"OpenHeaderFile", C::Open, "MSGHDR.BBS", E::Fail, O::Nothing},
    {"OpenIndexFile", C::Open, "MSGIDX.BBS", E::Fail, O::Nothing},
    {"OpenProgressFile", C::Open, "ZARN.IDX", E::Fail, O::Nothing, R::Both, "a1", "", 1},
    {"OpenBaseInfo", C::Open, "MSGINFO.BBS", E::Fail, O::Nothing},
    {"OpenTemporary", C::Open, kTemporary, E::Fail, O::Nothing, R::Outside, "a1",
     "the temporary is made before the pass"},
    {"OpenFolder", C::Open, ".", E::Fail, O::Nothing, R::Outside, "a1",
     "the folder is opened once, at start-up, for the board files and the save"},
    {"ReadAreaList", C::ReadAt, "ZARN.DAT", E::Fail, O::Nothing},
    {"ReadProgressFile", C::ReadAt, "ZARN.IDX", E::Fail, O::Nothing, R::Both, "a1", "", 1},
    {"ReadBaseInfo", C::ReadAt, "MSGINFO.BBS", E::Fail, O::Nothing},
    {"ReadUserRecord", C::ReadAt, "USERS.BBS", E::Fail, O::Nothing},
    {"ReadIndexEntry", C::ReadAt, "MSGIDX.BBS", E::Fail, O::PartOfPass, R::Both, "a1", "the resume search and the pass"},
    {"ReadHeader", C::ReadAt, "MSGHDR.BBS", E::Fail, O::PartOfPass},
    {"WriteHeader", C::WriteAt, "MSGHDR.BBS", E::Fail, O::PartOfPass, R::Both, "a1",
     "outside, where the file system has no shared mapping (the shim refuses it)"},
    {"WriteHeaderInPart", C::WriteAt, "MSGHDR.BBS", E::Shorten, O::PartOfPass, R::Both, "a1",
     "half the record written (disk full); outside, with no shared mapping"},
    {"MapHeaders", C::Map, "MSGHDR.BBS", E::Fail, O::Complete, R::Outside, "a1",
     "the file system refuses a shared mapping: the marks go by read and write"},
    {"WriteTemporary", C::WriteAt, kTemporary, E::Fail, O::WholePass, R::Outside, "a1", "the number, then CR LF"},
    {"WriteTemporaryInPart", C::WriteAt, kTemporary, E::Shorten, O::WholePass, R::Outside, "a1",
     "half the bytes written (disk full)"},
    {"SyncHeaders", C::SyncData, "MSGHDR.BBS", E::Fail, O::WholePass, R::Both, "a1",
     "the marks made durable before ZARN.IDX is replaced"},
    {"SyncTemporary", C::SyncAll, kTemporary, E::Fail, O::WholePass, R::Outside},
    {"SyncDirectory", C::SyncAll, ".", E::Fail, O::Saved, R::Outside, "a1", "after the rename"},
    {"RenameTemporary", C::Rename, kTemporary, E::Fail, O::WholePass, R::Outside},
    {"CloseAreaList", C::Close, "ZARN.DAT", E::Fail, O::Nothing},
    {"CloseProgressFileAfterLoad", C::Close, "ZARN.IDX", E::Fail, O::Nothing, R::Both, "a1", "", 1},
    {"CloseBaseInfo", C::Close, "MSGINFO.BBS", E::Fail, O::Nothing},
    {"CloseUserFile", C::Close, "USERS.BBS", E::Fail, O::WholePass, R::Both, "a1", "closing after the pass"},
    {"CloseHeaderFile", C::Close, "MSGHDR.BBS", E::Fail, O::WholePass, R::Both, "a1", "closing after the pass"},
    {"CloseIndexFile", C::Close, "MSGIDX.BBS", E::Fail, O::WholePass, R::Both, "a1", "closing after the pass"},
    {"CloseTemporary", C::Close, kTemporary, E::Fail, O::Complete, R::Outside, "a1",
     "ignored by design: closed after the rename, its bytes already synced"},
    {"CloseDirectoryAfterSync", C::Close, ".", E::Fail, O::Complete, R::Outside, "a1",
     "ignored by design: the directory is already synced"},
    {"CloseAtEarlyEnd", C::Close, "USERS.BBS", E::Fail, O::IgnoredEarly, R::Both, "b5",
     "ignored by design: the end of a run ignores close failures"},
    {"ScanForStaleTemporaries", C::ListFolder, "*", E::Fail, O::Complete, R::Outside, "a1",
     "ignored by design: the clean-up of dead runs' temporaries is best effort"},
    // Reads that bring less than asked, anywhere, are continued.
    {"ShortHeaderReads", C::ReadAt, "MSGHDR.BBS", E::Shorten, O::Complete, R::InProcess},
    {"ShortIndexReads", C::ReadAt, "MSGIDX.BBS", E::Shorten, O::Complete, R::InProcess},
    {"ShortUserReads", C::ReadAt, "USERS.BBS", E::Shorten, O::Complete, R::InProcess},
    {"ShortBaseInfoRead", C::ReadAt, "MSGINFO.BBS", E::Shorten, O::Complete, R::InProcess},
    {"ShortAreaListReads", C::ReadAt, "ZARN.DAT", E::Shorten, O::Complete, R::InProcess},
    {"ShortProgressFileReads", C::ReadAt, "ZARN.IDX", E::Shorten, O::Complete, R::InProcess},
    // Interrupted calls of every kind, on every file, are made again.
    {"InterruptedRecordReads", C::ReadAt, "*.BBS", E::Interrupt, O::Complete, R::InProcess},
    {"InterruptedMarks", C::WriteAt, "MSGHDR.BBS", E::Interrupt, O::Complete, R::InProcess},
    {"InterruptedTextReads", C::ReadAt, "ZARN.*", E::Interrupt, O::Complete, R::InProcess},
    {"InterruptedTextWrites", C::WriteAt, kTemporary, E::Interrupt, O::Complete, R::InProcess},
    {"InterruptedDataSyncs", C::SyncData, "*", E::Interrupt, O::Complete, R::InProcess},
    {"InterruptedFullSyncs", C::SyncAll, "*", E::Interrupt, O::Complete, R::InProcess},
};

}  // namespace

// The runners are bits: InProcess is 1, Outside 2 and Both 3. Asked for InProcess, a Both row
// gives 3 & 1 = 1 and is taken, while an Outside row gives 2 & 1 = 0 and is left out. Asking for
// Both returns the whole table. A new kind of runner needs a bit of its own.
std::vector<FaultRow> faultRows(FaultRunner runner) {
  std::vector<FaultRow> rows;
  for (const FaultRow& row : kRows)
    if ((static_cast<int>(row.runners) & static_cast<int>(runner)) != 0) rows.push_back(row);
  return rows;
}

const char* describe(FaultOutcome outcome) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when an outcome is added.
  switch (outcome) {
    // Differs from IgnoredEarly only in the exit status: the board is untouched in both, so a
    // check of the files alone cannot tell them apart.
    case FaultOutcome::Nothing: return "exit 1; nothing changed";
    case FaultOutcome::PartOfPass: return "exit 1; headers handled before the failure marked, ZARN.IDX old";
    case FaultOutcome::WholePass: return "exit 1; all headers marked, ZARN.IDX old";
    case FaultOutcome::Saved: return "exit 1; all headers marked, ZARN.IDX new";
    case FaultOutcome::Complete: return "exit 0; complete run";
    case FaultOutcome::IgnoredEarly: return "exit 0; \"No one has\" end, nothing changed";
  }
  // Reached only with a value that is none of the enumerators; the empty text keeps the result a
  // valid string.
  return "";
}

// Prints the label alone, so labels have to stay distinct for a message to identify its row.
std::ostream& operator<<(std::ostream& out, const FaultRow& row) { return out << row.label; }

}  // namespace zarn::testing
