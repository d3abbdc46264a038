/*
 * Points standard error at /dev/null for the object's lifetime, at descriptor level so that C code
 * is silenced too.
 */
#include "platform/silenced_standard_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace ornivo::platform {

SilencedStandardError::SilencedStandardError() : saved_(::dup(STDERR_FILENO)) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

SilencedStandardError::~SilencedStandardError() {
  // Flushed first, so buffered text does not reach the restored descriptor.
  std::cerr.flush();
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
}

}  // namespace ornivo::platform
