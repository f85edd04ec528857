#include "msgbase/dos_names.h"

#include <vector>

#include "base/run_error.h"

namespace zarn {
namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

std::string matchDosName(std::string_view upperName, const std::vector<std::string>& entries) {
  const std::string* found = nullptr;
  int matches = 0;
  for (const std::string& entry : entries) {
    if (entry == upperName) return std::string(upperName);
    if (!sameIgnoringAsciiCase(entry, upperName)) continue;
    found = &entry;
    ++matches;
  }
  if (matches > 1) throw RunError(std::string(upperName), "more than one file has this name in other letter cases");
  return found != nullptr ? *found : std::string(upperName);
}

}  // namespace

std::string dosName(FileSystem& files, std::string_view upperName) {
  const std::string name(upperName);
  FileStatus status;
  if (!retried([&] { return files.statusOfName(kCurrentFolder, name, status); })) return name;
  std::vector<std::string> entries;
  if (retried([&] { return files.list(kCurrentFolder, entries); })) return name;
  return matchDosName(upperName, entries);
}

}  // namespace zarn
