#include "msgbase/file_replace.h"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "driver/run_error.h"
#include "support/temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

/// A process id that is running (suspended) while the object lives, and dead afterwards.
class ChildProcess {
 public:
  ChildProcess() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info_))
      throw std::runtime_error("CreateProcessW failed");
  }
  ~ChildProcess() { end(); }
  DWORD id() const { return info_.dwProcessId; }
  void end() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    info_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION info_{};
};

TEST(FileReplaceWin32Test, ReplaceSwapsTheFileWhole) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 345 \r\n");
  writeFile(dir.file("new"), " 400 \r\n");
  replaceFile(dir.file("new"), dir.file("ZARN.IDX"));
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 400 \r\n");
  EXPECT_FALSE(fs::exists(dir.file("new")));

  EXPECT_THROW(replaceFile(dir.file("gone"), dir.file("ZARN.IDX")), RunError);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 400 \r\n");
  replaceFile(dir.file("ZARN.IDX"), dir.file("ELSEWHERE.IDX"));  // a missing target is simply created
  EXPECT_EQ(readFile(dir.file("ELSEWHERE.IDX")), " 400 \r\n");
}

TEST(FileReplaceWin32Test, TemporaryNameCarriesTheProcessId) {
  EXPECT_EQ(temporaryNameFor("C:\\board\\ZARN.IDX"),
            "C:\\board\\ZARN.IDX." + std::to_string(GetCurrentProcessId()) + ".tmp");
}

TEST(FileReplaceWin32Test, StaleTemporariesOfEndedProcessesAndOfThisIdGoOthersStay) {
  TempDir dir;
  const std::string target = dir.file("ZARN.IDX");
  ChildProcess running;
  ChildProcess ended;
  const std::string endedName = target + "." + std::to_string(ended.id()) + ".tmp";
  ended.end();
  const std::string runningName = target + "." + std::to_string(running.id()) + ".tmp";
  const std::string ownName = temporaryNameFor(target);
  const std::string unrelated[] = {target + ".12ab.tmp", dir.file("OTHER.IDX.1.tmp"), target + ".7.bak"};
  for (const std::string& name : {endedName, runningName, ownName}) writeFile(name, "x");
  for (const std::string& name : unrelated) writeFile(name, "x");
  SetFileAttributesW(fs::path(endedName).c_str(), FILE_ATTRIBUTE_READONLY);

  removeStaleTemporaries(target);
  EXPECT_FALSE(fs::exists(endedName));
  EXPECT_TRUE(fs::exists(runningName));
  // Left by an earlier process that had this id: this run makes its own only afterwards.
  EXPECT_FALSE(fs::exists(ownName));
  for (const std::string& name : unrelated) EXPECT_TRUE(fs::exists(name)) << name;
}

TEST(FileReplaceWin32Test, AttributesOfTheOldFileGoOntoTheNewOne) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  writeFile(dir.file("new"), " 2 \r\n");
  SetFileAttributesW(fs::path(dir.file("ZARN.IDX")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  copyPermissions(dir.file("ZARN.IDX"), dir.file("new"));
  replaceFile(dir.file("new"), dir.file("ZARN.IDX"));
  const DWORD attributes = GetFileAttributesW(fs::path(dir.file("ZARN.IDX")).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(readFile(dir.file("ZARN.IDX")), " 2 \r\n");
  copyPermissions(dir.file("missing"), dir.file("ZARN.IDX"));  // nothing to copy: no failure
}

TEST(FileReplaceWin32Test, ResolveLinksFollowsASymbolicLink) {
  TempDir dir;
  writeFile(dir.file("ZARN.IDX"), " 1 \r\n");
  EXPECT_EQ(resolveLinks(dir.file("ZARN.IDX")), dir.file("ZARN.IDX"));
  EXPECT_EQ(resolveLinks(dir.file("missing")), dir.file("missing"));

  fs::create_directory(dir.path() / "shared");
  writeFile(dir.file("shared\\progress"), " 7 \r\n");
  const fs::path link = dir.file("LINK.IDX");
  // Wine 8 reports success and makes nothing; Windows needs privilege or developer mode.
  if (!CreateSymbolicLinkW(link.c_str(), L"shared\\progress", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links cannot be made here";
  const std::string resolved = resolveLinks(dir.file("LINK.IDX"));
  EXPECT_TRUE(fs::equivalent(resolved, dir.file("shared\\progress"))) << resolved;
}

}  // namespace
}  // namespace zarn
