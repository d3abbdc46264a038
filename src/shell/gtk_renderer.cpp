// What renders OpenGL on this display: a context of OpenGL ES made through
// EGL names its renderer. Only the name is read; the context is let go at once.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string>

#include "gtk_shell.hpp"
#include "software_renderer.hpp"

namespace ornivo::shell::gtk {

bool has_hardware_renderer() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  std::string renderer;
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) &&
      eglChooseConfig(display, config_wanted, &config, 1, &configs) && configs == 1) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_size);
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
        eglMakeCurrent(display, surface, surface, context)) {
      if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
        renderer = name;
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  return !is_software_renderer(renderer);
}

}  // namespace ornivo::shell::gtk
