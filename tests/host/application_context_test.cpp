/*
 * Pins the application's fixed settings and follows them into the shell's configuration. The
 * context supplies the assets and the icon; make_shell_config joins it with a thread pool into a
 * window, an icon, an asset resolver and a command handler. The icon is compared with the PNG in
 * the source tree, so the build must define ORNIVO_SOURCE_DIR. The handler is driven with two
 * calls whose answers a recorder collects.
 */
#include "host/application_context.hpp"

#include <string>

#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/call_recorder.hpp"
#include "host/shell_config.hpp"

#ifndef ORNIVO_SOURCE_DIR
#error "ORNIVO_SOURCE_DIR names the repository"
#endif

namespace ornivo::host {
namespace {

TEST(AppConfiguration, IdentityAndTheOneWindow) {
  const AppConfiguration& config = kAppConfiguration;
  EXPECT_EQ(config.product_name, "Ornivo");
  EXPECT_EQ(config.version, "1.0.0");
  // The desktop entry, the icon and the metainfo installed by the package carry this name.
  EXPECT_EQ(config.identifier, "com.ornivo.app");
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Ornivo");
  EXPECT_EQ(window.inner_width, 900);
  EXPECT_EQ(window.inner_height, 720);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.visible && window.focus && window.decorations);
  EXPECT_EQ(window.entry_page, "index.html");
}

TEST(ApplicationContext, BuildsFromTheCompiledInData) {
  auto context = build_application_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_FALSE(context->assets.empty());
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
}

TEST(WindowIcon, IsThe32PixelIconAsStraightRgba) {
  // IMREAD_UNCHANGED keeps the alpha channel; the default mode would give three channels and fail
  // the type check below. OpenCV delivers the colours as BGRA, hence the conversion before
  // comparing.
  const cv::Mat png =
      cv::imread(std::string(ORNIVO_SOURCE_DIR) + "/icons/32x32.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_8UC4);
  ASSERT_EQ(png.size(), cv::Size(32, 32));
  cv::Mat rgba;
  cv::cvtColor(png, rgba, cv::COLOR_BGRA2RGBA);
  // The comparison below walks 4096 bytes from the first row's pointer, which is right only when
  // no padding lies between the rows.
  ASSERT_TRUE(rgba.isContinuous());

  const WindowIcon icon = embedded_window_icon();
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), rgba.ptr<std::uint8_t>()));
  // Rounded corners: the top-left pixel is see-through, the centre opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 528; its alpha is byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(ShellConfig, CarriesTheWindowIconResolverAndDispatcher) {
  auto context = build_application_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  // Declared after the context and outside the block below, so that both outlive the configuration
  // made there.
  asio::thread_pool pool(1);
  EXPECT_TRUE(make_shell_config(*context, pool, true).allow_automation);
  {
    shell::ShellConfig config = make_shell_config(*context, pool, false);
    EXPECT_FALSE(config.allow_automation);
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "Ornivo");
    EXPECT_EQ(config.window.inner_width, 900);
    EXPECT_EQ(config.window.inner_height, 720);
    EXPECT_EQ(config.application_name, "Ornivo");
    EXPECT_EQ(config.application_id, "com.ornivo.app");
    EXPECT_TRUE(config.window.resizable && config.window.maximizable && config.window.minimizable &&
                config.window.closable);
    EXPECT_TRUE(config.window.visible && config.window.focus && config.window.decorations);
    EXPECT_EQ(config.window.entry_page, "index.html");
    EXPECT_EQ(config.icon.width, 32);
    EXPECT_EQ(config.icon.height, 32);
    // Equal addresses mean that the configuration points at the context's pixels and holds no
    // copy, so the context must live longer than the configuration.
    EXPECT_EQ(config.icon.rgba.data(), context->icon.rgba.data());
    EXPECT_EQ(config.icon.rgba.size(), 4096u);

    ASSERT_TRUE(config.resolve_asset);
    auto entry = config.resolve_asset("/");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->content_type, "text/html");

    ASSERT_TRUE(config.handle_command);
    ornivo::testing::CallRecorder recorder;
    config.handle_command(recorder.make_call("open_file", "{}"));
    config.handle_command(recorder.make_call("align_images", "{}"));
    // join blocks until the pool's work is done; reading the settlements earlier could miss an
    // answer.
    pool.join();
    const auto answers = recorder.settlements();
    ASSERT_EQ(answers.size(), 2u);
    // The outer quotes belong to the expected text, since an error answer is itself a JSON string.
    // The empty object suffices for align_images: it fails at its first key, before an image is
    // needed.
    EXPECT_EQ(answers[0].json, "\"Command open_file not found\"");
    EXPECT_EQ(answers[1].json,
              "\"invalid args `baseImgBytes` for command `align_images`: command align_images "
              "missing required key baseImgBytes\"");
  }
}

}  // namespace
}  // namespace ornivo::host
