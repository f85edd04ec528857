/*
 * Gives the program's own refusals the form of std::error_code, so that they return the same way
 * as system errors and carry a readable reason.
 */
#include "msgbase/file_system.h"

namespace zarn {
namespace {

class RefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zarn"; }
  std::string message(int refusal) const override {
    switch (static_cast<Refusal>(refusal)) {
      case Refusal::NotPlainFile: return "not a plain file";
      case Refusal::ForeignLink: return "refusing to follow a symbolic link owned by another user";
      case Refusal::ForeignTarget: return "refusing to follow a symbolic link to a file of another user";
      case Refusal::CreateThroughLink: return "refusing to create a file through a symbolic link";
      case Refusal::ForeignHardLink:
        return "refusing a file with more than one hard link that the owner of its folder does not own";
      case Refusal::NameKeptChanging: return "the name kept changing while it was opened";
      case Refusal::NoPath: return "a name the ANSI code page cannot spell";
      case Refusal::HeldOpen: return "another program holds it open, so the save cannot replace it";
    }
    // Reached by a number outside the enumeration, which an error_code can carry because it stores
    // a plain int.
    return "refused";
  }
};

}  // namespace

// Error codes are equal only when they point to the same category object, hence the one static
// instance.
std::error_code make_error_code(Refusal refusal) {
  static const RefusalCategory category;
  return std::error_code(static_cast<int>(refusal), category);
}

// POSIX lets EAGAIN and EWOULDBLOCK be different numbers, so either one counts.
bool isLockHeld(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

}  // namespace zarn
