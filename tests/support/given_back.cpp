#include "support/given_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::testing {

void expectTerminalGivenBack(const TmuxSession& session) {
  const std::vector<std::string> rows = session.screenRows();
  // With the scroll region reset the 30 lines scroll the whole pane; with
  // auto-wrap back on the 100 zeros take a row and a fifth.
  EXPECT_EQ(rows[22].substr(0, 3), "30 ");
  EXPECT_EQ(rows[23], std::string(80, '0'));
  EXPECT_EQ(rows[24], std::string(20, '0') + std::string(60, ' '));
  const PaneCursor cursor = session.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.x, 20);
  EXPECT_EQ(cursor.y, 24);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << ::testing::PrintToString(rows);
}

}  // namespace zarn::testing
