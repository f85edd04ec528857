// RunError: the one kind of failure of a run, raised by every layer and
// caught by the driver's error trap alone: what failed, and why.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace zarn {

class RunError : public std::runtime_error {
 public:
  /// subject: what failed, usually a file name such as MSGHDR.BBS (may be
  /// empty); reason: why, in the system's words ("Permission denied").
  RunError(const std::string& subject, const std::string& reason)
      : std::runtime_error(subject.empty() ? reason : subject + ": " + reason), subject_(subject), reason_(reason) {}
  /// The reason in the one wording of the system's errors: error.message().
  RunError(const std::string& subject, const std::error_code& error) : RunError(subject, error.message()) {}
  explicit RunError(const std::string& reason) : RunError(std::string(), reason) {}

  const std::string& subject() const { return subject_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string subject_;
  std::string reason_;
};

}  // namespace zarn
