/*
 * Changes a base in memory behind two open RecordFiles and checks what checkUnchanged makes of it.
 * A case pairs a change with the start of the expected message: growth and altered bytes must
 * pass, while a lost name, another file under the name or a smaller size must raise RunError.
 */
#include "msgbase/record_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/run_error.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

TEST(RecordFileChangedTest, ABaseReplacedRemovedOrMadeShorterUnderTheRunIsNamedWithWhatHappened) {
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> meanwhile;
    const char* reason;  // empty: no failure
  };
  // "replaced" puts back the same 200 bytes, so only the file's identity can give it away, not its
  // size or contents.
  const Case cases[] = {
      {"unchanged", [](FakeFileSystem&) {}, ""},
      {"grown", [](FakeFileSystem& files) { files.contents("MSGHDR.BBS") += "new message"; }, ""},
      {"other bytes", [](FakeFileSystem& files) { files.contents("MSGHDR.BBS")[3] = 'x'; }, ""},
      {"cut", [](FakeFileSystem& files) { files.contents("MSGHDR.BBS").resize(10); }, "MSGHDR.BBS became shorter"},
      {"replaced", [](FakeFileSystem& files) { files.putFile("MSGHDR.BBS", std::string(200, 'h')); },
       "MSGHDR.BBS was replaced"},
      {"removed", [](FakeFileSystem& files) { files.remove(kCurrentFolder, "MSGHDR.BBS"); }, "MSGHDR.BBS was removed"},
      {"index replaced", [](FakeFileSystem& files) { files.putFile("MSGIDX.BBS", std::string(30, 'i')); },
       "MSGIDX.BBS was replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFileSystem files;
    files.putFile("MSGHDR.BBS", std::string(200, 'h'));
    files.putFile("MSGIDX.BBS", std::string(30, 'i'));
    RecordFile headers, index;
    headers.open(files, "MSGHDR.BBS", 187);
    index.open(files, "MSGIDX.BBS", 3, OpenMode::ReadCreate);
    c.meanwhile(files);
    try {
      // The index is reached only when the headers pass, as in the last case.
      headers.checkUnchanged();
      index.checkUnchanged();
      EXPECT_EQ(std::string(c.reason), "");
    } catch (const RunError& failure) {
      EXPECT_NE(*c.reason, '\0') << failure.what();
      // rfind from position 0 can match only at the start, so the advice that follows in the
      // message is left open.
      EXPECT_EQ(failure.reason().rfind(std::string(c.reason) + " during the run", 0), 0u) << failure.reason();
    }
  }
}

}  // namespace
}  // namespace zarn
