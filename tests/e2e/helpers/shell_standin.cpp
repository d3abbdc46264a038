// A stand-in application for working on the window shell without the host:
// serves the files of one folder (unknown paths get index.html) and answers
//   echo        resolves with its argument
//   echo_reject rejects with its argument
//   later       resolves with its argument from another thread after 300 ms
//   drop        drops the call without an answer
// The folder comes from ORNIVO_STANDIN_PAGES (WebDriver passes arguments of
// its own).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "window_shell.hpp"

namespace {

std::string content_type_of(const std::string& path) {
  auto ends = [&](const char* e) { return path.ends_with(e); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

int main() {
  const char* pages = std::getenv("ORNIVO_STANDIN_PAGES");
  if (!pages) {
    std::fprintf(stderr, "ornivo-shell-standin: set ORNIVO_STANDIN_PAGES to a folder\n");
    return 2;
  }
  const std::string folder = pages;
  ornivo::shell::ShellConfig config;
  config.window = {"main", "Ornivo", 900, 720, true, "index.html"};
  config.allow_automation = true;
  config.resolve_asset =
      [folder](std::string_view path) -> std::expected<ornivo::shell::ServedFile, std::string> {
    std::string name(path);
    if (name.empty() || name == "/" || name.find("..") != std::string::npos) name = "/index.html";
    std::ifstream in(folder + name, std::ios::binary);
    if (!in) {
      name = "/index.html";
      in.open(folder + name, std::ios::binary);
    }
    if (!in) return std::unexpected("asset not found: " + name);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return ornivo::shell::ServedFile{std::move(bytes), content_type_of(name)};
  };
  config.handle_command = [](ornivo::shell::Call&& call) {
    if (call.command == "echo") {
      call.responder.resolve(std::move(call.payload));
    } else if (call.command == "echo_reject") {
      call.responder.reject(std::move(call.payload));
    } else if (call.command == "later") {
      std::thread([call = std::move(call)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        call.responder.resolve(std::move(call.payload));
      }).detach();
    } else if (call.command != "drop") {
      return false;
    }
    return true;
  };
  auto ran = ornivo::shell::run_application(std::move(config));
  if (!ran) {
    std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}
