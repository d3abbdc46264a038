/*
 * Maps the application context onto the shell's configuration and connects its two callbacks:
 * asset requests go to resolveAsset with the context's table, and commands go to a Dispatcher
 * built on the pool.
 */
#include "host/shell_config.hpp"

#include "host/command_registry.hpp"
#include "host/resolve_asset.hpp"

namespace ornivo::host {

shell::ShellConfig make_shell_config(const ApplicationContext& context, asio::thread_pool& pool,
                                     bool allow_automation) {
  // Only the first window's settings are used, so the configuration must hold at least one.
  const WindowSettings& window = context.config.windows[0];
  // Names and titles become strings of their own, while the icon stays a view of the context's
  // pixels. Designated initializers must follow the declaration order of the struct's fields.
  return shell::ShellConfig{
      .application_name = std::string(context.config.product_name),
      .application_id = std::string(context.config.identifier),
      .window =
          {
              .label = std::string(window.label),
              .title = std::string(window.title),
              .inner_width = window.inner_width,
              .inner_height = window.inner_height,
              .resizable = window.resizable,
              .maximizable = window.maximizable,
              .minimizable = window.minimizable,
              .closable = window.closable,
              .visible = window.visible,
              .focus = window.focus,
              .decorations = window.decorations,
              .entry_page = std::string(window.entry_page),
          },
      .icon = {.width = WindowIcon::kWidth,
               .height = WindowIcon::kHeight,
               .rgba = context.icon.rgba},
      .resolve_asset =
          [table = context.assets](std::string_view path) { return resolveAsset(table, path); },
      .handle_command = Dispatcher(pool),
      .allow_automation = allow_automation,
  };
}

}  // namespace ornivo::host
