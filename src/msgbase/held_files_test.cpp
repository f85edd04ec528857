/*
 * Runs HeldFiles against an in-memory file system. Each case opens and notes two files, makes one
 * change behind their handles and calls checkUnchanged, which must either return or throw a
 * RunError whose reason begins with the expected words. Growth and altered bytes pass, while a
 * shorter, replaced or removed file fails.
 */
#include "msgbase/held_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/run_error.h"
#include "support/file_system_fake.h"

namespace zarn {
namespace {

TEST(HeldFilesTest, ABaseReplacedRemovedOrMadeShorterUnderTheRunIsNamedWithWhatHappened) {
  struct Case {
    const char* label;
    std::function<void(FakeFileSystem&)> meanwhile;
    const char* reason;  // empty: no failure
  };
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
    // The two replacement cases put back the same 200 or 30 bytes, so neither size nor content
    // gives them away: only the file's identity differs.
    files.putFile("MSGHDR.BBS", std::string(200, 'h'));
    files.putFile("MSGIDX.BBS", std::string(30, 'i'));
    FileHandle headers, index;
    ASSERT_FALSE(files.open(kCurrentFolder, "MSGHDR.BBS", OpenMode::ReadWriteCreate, headers));
    ASSERT_FALSE(files.open(kCurrentFolder, "MSGIDX.BBS", OpenMode::ReadOnly, index));
    HeldFiles held(files);
    held.note("MSGHDR.BBS", headers);
    held.note("MSGIDX.BBS", index);
    c.meanwhile(files);
    try {
      held.checkUnchanged();
      // Reached only when nothing was thrown, so a case that expects a reason fails here.
      EXPECT_EQ(std::string(c.reason), "");
    } catch (const RunError& failure) {
      EXPECT_NE(*c.reason, '\0') << failure.what();
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(failure.reason().rfind(std::string(c.reason) + " during the run", 0), 0u) << failure.reason();
    }
    files.close(headers);
    files.close(index);
  }
}

}  // namespace
}  // namespace zarn
