// The mapping on Windows: a view of the file exists only from a mark to the
// pass's next pause, before the screen is sent, since the system refuses
// another program's cut of a file while a view of it is mapped. The view,
// a window of records, reaches no further than the file did when it was
// made, so a record the file no longer reaches is never mapped. FlushFileBuffers writes the marks once the views
// are gone: they are the file's cached pages.
//
// Only on the machine's own disks: a file on a network share is written back
// a page at a time, over what another host wrote into that page meanwhile.
#include <windows.h>

#include <algorithm>

#include "msgbase/mapped_marks.h"

namespace zarn {
namespace {

HANDLE nativeOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

bool MappedMarks::pageCacheIsTheFile(std::intptr_t native) noexcept {
  FILE_REMOTE_PROTOCOL_INFO remote{};
  // Only a file on a share has a remote protocol.
  return GetFileType(nativeOf(native)) == FILE_TYPE_DISK &&
         !GetFileInformationByHandleEx(nativeOf(native), FileRemoteProtocolInfo, &remote, sizeof remote);
}

MappedMarks::Reach MappedMarks::map(std::uint64_t start, std::size_t length) {
  if (window_ != nullptr && start >= windowStart_ && start - windowStart_ <= windowSize_ &&
      windowSize_ - (start - windowStart_) >= length)
    return Reach::Mapped;
  unmap();
  // Taken before the mapping is made: a file cut meanwhile refuses the larger view below.
  LARGE_INTEGER bytes{};
  const std::uint64_t end = GetFileSizeEx(nativeOf(native_), &bytes) ? static_cast<std::uint64_t>(bytes.QuadPart) : 0;
  // Size 0: the mapping is as long as the file is now, never longer.
  HANDLE section = CreateFileMappingW(nativeOf(native_), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (section == nullptr) {
    // An empty file cannot be mapped: it reaches no record.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_INVALID || error == ERROR_MAPPED_ALIGNMENT ? Reach::Beyond : Reach::Refused;
  }
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::uint64_t granularity = system.dwAllocationGranularity;
  const std::uint64_t first = start / granularity * granularity;
  const auto needed = static_cast<std::size_t>(start + length - first);
  auto size = std::max(needed, static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, end > first ? end - first : 0)));
  const auto viewOf = [&](std::size_t bytes) {
    return MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(first >> 32),
                         static_cast<DWORD>(first), bytes);
  };
  // A view past the mapping's end is refused: the file ends before the window, or the record.
  void* view = viewOf(size);
  if (view == nullptr && size > needed) view = viewOf(size = needed);
  if (view == nullptr) {
    CloseHandle(section);
    return Reach::Beyond;
  }
  section_ = section;
  window_ = static_cast<std::uint8_t*>(view);
  windowStart_ = first;
  windowSize_ = size;
  return Reach::Mapped;
}

void MappedMarks::unmap() noexcept {
  if (window_ != nullptr) UnmapViewOfFile(window_);
  if (section_ != nullptr) CloseHandle(static_cast<HANDLE>(section_));
  window_ = nullptr;
  section_ = nullptr;
  windowSize_ = 0;
}

void MappedMarks::pause() noexcept { unmap(); }

}  // namespace zarn
