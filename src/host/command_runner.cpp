/*
 * Runs a command and rejects its call with the exception's text, or with a fixed text for anything
 * else thrown.
 */
#include "host/command_runner.hpp"

#include <exception>

namespace ornivo::host {

void run_answering_escapes(CommandRun run, shell::Call& call) {
  try {
    run(call);
  } catch (const std::exception& error) {
    call.responder.reject(json_string(error.what()));
  } catch (...) {
    call.responder.reject(json_string("the command failed unexpectedly"));
  }
}

}  // namespace ornivo::host
