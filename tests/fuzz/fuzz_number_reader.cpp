// Fuzz target: the number reader of ZARN.DAT and ZARN.IDX. The input is the
// text file. A RunError is an expected outcome; a crash, a hang, a sanitizer
// report or a broken property below is a finding (abort).
//
// Properties checked besides "no crash":
// - the list read does not change when a Ctrl-Z and more text follow the data;
// - numericValue ignores letter case (&h/&H, e/E, d/D, hex digits) and
//   whatever follows the number form;
// - roundToInt16 agrees with round-half-even (std::nearbyint) and raises
//   RunError exactly outside -32768..32767.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "marking/area_list.h"
#include "msgbase/numeric_text.h"
#include "msgbase/text_file.h"
#include "scratch_dir.h"
#include "support/temp_dir.h"

namespace {

using zarn::RunError;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_number_reader: %s\n", what);
  std::abort();
}

/// The list, or nothing when reading it raised RunError.
std::optional<zarn::AreaList> areaListOf(const std::string& path) {
  try {
    return zarn::readAreaList(zarn::systemFileSystem(), path);
  } catch (const RunError&) {
    return std::nullopt;
  }
}

/// The raw values of the readNumber/atEnd loop, up to the first RunError.
std::vector<double> valuesOf(const std::string& path, bool& failed) {
  std::vector<double> values;
  failed = false;
  zarn::TextFile file;
  file.openForReading(zarn::systemFileSystem(), path);
  try {
    while (!file.atEnd()) values.push_back(file.readNumber());
  } catch (const RunError&) {
    failed = true;
  }
  file.close();
  return values;
}

std::string asciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void checkRounding(double value) {
  if (std::isnan(value)) fail("numericValue gave NaN");
  const double expected = std::nearbyint(value);  // round half to even
  const bool inRange = std::isfinite(value) && expected >= -32768 && expected <= 32767;
  try {
    const std::int16_t rounded = zarn::roundToInt16(value);
    if (!inRange) fail("roundToInt16 accepted a value outside 16 bits");
    if (rounded != expected) fail("roundToInt16 is not round-half-even");
  } catch (const RunError&) {
    if (inRange) fail("roundToInt16 refused a value inside 16 bits");
  }
}

void checkItem(std::string_view item) {
  const double value = zarn::numericValue(item);
  checkRounding(value);
  if (!sameValue(zarn::numericValue(asciiUpper(item)), value)) fail("numericValue depends on letter case");
  // A byte that fits no number form ends the number: what follows is ignored.
  if (!sameValue(zarn::numericValue(std::string(item) + "\x01" "123"), value))
    fail("numericValue read past the end of the number form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zarn::fuzz::ScratchDir dir;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = dir.file("ZARN.DAT");
  const std::string stopped = dir.file("STOPPED.DAT");
  zarn::testing::writeFile(plain, text);
  zarn::testing::writeFile(stopped, std::string(text) + "\x1A" "1,2 3\r\n" + std::string(text));

  const auto areas = areaListOf(plain);
  if (areas != areaListOf(stopped)) fail("text after a Ctrl-Z changed the list");

  bool failed = false;
  const std::vector<double> values = valuesOf(plain, failed);
  bool allFit = true;
  for (const double value : values) {
    checkRounding(value);
    const double rounded = std::nearbyint(value);
    allFit = allFit && rounded >= -32768 && rounded <= 32767;
  }
  // The list names exactly the boards of the rounded values, and fails
  // exactly when they do.
  if (areas) {
    if (failed || !allFit) fail("readAreaList and the reading loop disagree");
    zarn::AreaList expected;
    for (const double value : values) expected.add(static_cast<std::int16_t>(std::nearbyint(value)));
    if (*areas != expected) fail("readAreaList names other boards than the values it read");
  } else if (!failed && allFit) {
    fail("readAreaList failed on a file whose numbers all fit");
  }

  // Items as the file would hold them, and the whole input as one item.
  checkItem(text.substr(0, 300));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(", \r\n", start);
    if (end == std::string_view::npos) end = text.size();
    checkItem(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
