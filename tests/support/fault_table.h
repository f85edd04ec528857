// Test support: the one table of faults that whole runs are given, one call
// of one kind on one file failing, cut short or interrupted. The in-process
// runs on the in-memory file system and the runs of the built zarn under
// libfiu read the same rows; each turns a row's call and effect into its own
// means of making it happen, and each row says which of the two can.
#pragma once

#include <ostream>
#include <vector>

namespace zarn::testing {

/// The kind of call a row strikes.
enum class FaultCall { Open, ReadAt, WriteAt, SyncData, SyncAll, Close, Rename, ListFolder, Map };

/// What the struck call does.
enum class FaultEffect {
  Fail,       ///< fails with an I/O error
  Shorten,    ///< moves fewer bytes than asked
  Interrupt,  ///< is interrupted by a signal before it moves anything
};

/// What a run with the fault is to leave.
enum class FaultOutcome {
  Nothing,       ///< exit 1 before any header is handled: the board as it was
  PartOfPass,    ///< exit 1 during the pass: the headers handled so far marked, ZARN.IDX old
  WholePass,     ///< exit 1 after the pass: every header marked, ZARN.IDX old
  Saved,         ///< exit 1 after the rename: the board as after a complete run
  Complete,      ///< exit 0: the board as after a run without the fault
  IgnoredEarly,  ///< exit 0 at an ordinary early end (nobody flagged): the board as it was
};

/// Which runs take a row: the in-memory file system cannot fail the calls
/// its seam does not have, libfiu cannot interrupt a call.
enum class FaultRunner { InProcess = 1, Outside = 2, Both = 3 };

struct FaultRow {
  const char* label;
  FaultCall call;
  const char* file;  ///< base name, or pattern, of the file the call is on
  FaultEffect effect;
  FaultOutcome outcome;
  FaultRunner runners = FaultRunner::Both;
  const char* argument = "a1";
  const char* note = "";  ///< for the reliability table in the documents
  /// The highest k tried in process: the first calls of a kind only.
  int inProcessLastNth = 1000;
};

/// The rows that one kind of run takes, in the table's order.
std::vector<FaultRow> faultRows(FaultRunner runner);

/// What an outcome leaves, in words.
const char* describe(FaultOutcome outcome);

std::ostream& operator<<(std::ostream& out, const FaultRow& row);

}  // namespace zarn::testing
