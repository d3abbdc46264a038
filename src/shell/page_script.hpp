#pragma once
// The script the shell injects into its own pages before they load: the
// command bridge (window.ornivo.invoke) and the hand-over of dropped and
// pasted files that the webview does not give the page by itself.

namespace ornivo::shell {

extern const char* const kPageScript;

}  // namespace ornivo::shell
