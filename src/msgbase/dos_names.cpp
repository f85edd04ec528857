/*
 * Finds how an upper-case name is really spelled in the current folder, preferring the exact name
 * and otherwise taking the single entry that differs only in ASCII letter case.
 */
#include "msgbase/dos_names.h"

#include <algorithm>
#include <vector>

#include "base/run_error.h"

namespace zarn {
namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

std::string dosName(FileSystem& files, std::string_view upperName) {
  const std::string name(upperName);
  FileStatus status;
  if (!retried([&] { return files.statusOfName(kCurrentFolder, name, status); })) return name;
  std::vector<std::string> entries;
  if (retried([&] { return files.list(kCurrentFolder, entries); })) return name;
  const std::string* found = nullptr;
  int matches = 0;
  for (const std::string& entry : entries) {
    if (entry == name) return name;
    if (!sameIgnoringAsciiCase(entry, name)) continue;
    found = &entry;
    ++matches;
  }
  // With both Zarn.idx and zarn.idx there is no telling which is meant. With no match the name
  // goes back as given, as it does when the listing fails.
  if (matches > 1) throw RunError(name, "more than one file has this name in other letter cases");
  return found != nullptr ? *found : name;
}

}  // namespace zarn
