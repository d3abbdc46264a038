#pragma once
// What the window shell is given to run the application.

#include <asio/thread_pool.hpp>

#include "host/application_context.hpp"
#include "shell/window_shell.hpp"

namespace ornivo::host {

// The context must outlive the shell's run: the resolver reads its table and
// the icon's pixels are not copied. Commands run on the given pool.
shell::ShellConfig make_shell_config(const ApplicationContext& context, asio::thread_pool& pool,
                                     bool allow_automation);

}  // namespace ornivo::host
