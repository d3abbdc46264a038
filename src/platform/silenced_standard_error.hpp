#pragma once
// Keeping the decoders' own warnings off a tool's standard error.

namespace ornivo::platform {

// Standard error goes nowhere while one of these lives.
class SilencedStandardError {
 public:
  SilencedStandardError();
  ~SilencedStandardError();
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;

 private:
  int saved_;
};

}  // namespace ornivo::platform
