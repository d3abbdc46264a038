#include "host/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <asio/thread_pool.hpp>

#include "host/application_context.hpp"
#include "host/shell_config.hpp"
#include "platform/decode_scratch.hpp"

namespace ornivo::host {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  platform::remove_decoding_scratch();
  std::_Exit(101);
}

}  // namespace

void run(bool allow_automation) {
  // Never destroyed: ending the process must not wait for a running alignment.
  auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));

  auto context = build_application_context();
  if (!context) fail("failed to build the application context", context.error());

  auto ran = shell::run_application(make_shell_config(*context, *pool, allow_automation));
  if (!ran) fail("failed to run the application", ran.error());

  // The window is closed: end now, whatever the workers are doing.
  std::fflush(stdout);
  std::fflush(stderr);
  platform::remove_decoding_scratch();
  std::_Exit(0);
}

}  // namespace ornivo::host
