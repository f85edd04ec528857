// Another Windows program at work on the board, for the proofs under Wine:
// it waits until a byte of MSGHDR.BBS has bit 10h (the run's first mark),
// then cuts the file or writes it anew in one WriteFile, as board software
// does, and says how often the system refused the cut meanwhile.
//
//   board_writer FILE OFFSET cut SIZE       SetEndOfFile at SIZE
//   board_writer FILE OFFSET write SOURCE   SOURCE's bytes in one WriteFile at 0, then SetEndOfFile there
//
// OFFSET -1: no waiting. Standard output: "ready" once it waits, then
// "refused N" and the Windows error of the last refusal; exit 0 once done,
// 1 on a failure.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool readAll(const char* path, std::vector<char>& bytes) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD count = 0;
  const bool read = bytes.empty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  CloseHandle(file);
  return read && count == bytes.size();
}

bool marked(HANDLE file, long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  unsigned char byte = 0;
  DWORD count = 0;
  return ReadFile(file, &byte, 1, &count, &at) && count == 1 && (byte & 0x10) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: board_writer FILE OFFSET cut SIZE | FILE OFFSET write SOURCE\n");
    return 2;
  }
  const std::string action = argv[3];
  std::vector<char> content;
  if (action == "write" && !readAll(argv[4], content)) return 1;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const long long offset = std::atoll(argv[2]);
  std::printf("ready\n");
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  while (offset >= 0 && !marked(file, offset))
    if (GetTickCount() - start > 60000) return 1;
  if (action == "write") {
    // At offset 0 whatever the reads above left the file pointer at.
    OVERLAPPED at{};
    DWORD count = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &count, &at) || count != content.size())
      return 1;
  }
  LARGE_INTEGER end{};
  end.QuadPart = action == "cut" ? std::atoll(argv[4]) : static_cast<long long>(content.size());
  int refused = 0;
  DWORD error = 0;
  // A view of the file mapped by another program refuses the cut for as long as it lasts.
  while (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    error = GetLastError();
    if (error != ERROR_USER_MAPPED_FILE || GetTickCount() - start > 60000) {
      std::printf("failed %lu\n", static_cast<unsigned long>(error));
      return 1;
    }
    ++refused;
    Sleep(0);
  }
  std::printf("refused %d %lu\n", refused, static_cast<unsigned long>(error));
  CloseHandle(file);
  return 0;
}
