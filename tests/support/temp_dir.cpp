/*
 * Gives tests a directory of their own, a temporary change of working directory, and whole-file
 * reads and writes of unaltered bytes. The constructors throw on failure, while both destructors
 * drop errors.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace zarn::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  // Portable mkdtemp: create_directory fails on a name that exists, so a
  // directory it makes is this test's own. (mingw-w64 has no mkdtemp.)
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zarn-test-" + std::to_string(random() % 1000000000000ULL));
    // An existing directory gives false and another name is tried; other errors, such as a missing
    // base, throw at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw, which in a destructor would terminate the
  // test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The working directory belongs to the whole process, so other threads see the change and nested
// objects must end in reverse order.
ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(old_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readWholeLine(const std::string& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The file is read before the clock is checked, so even a zero limit gets one try; reopening it
  // each time allows for a file not made yet.
  do {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return {};
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zarn::testing
