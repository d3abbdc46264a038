// X11 helper of the real-application tests.
//   ornivo-test-x drag FILE...   shows a window at the top left (titled
//                                "ornivo-drag-source") from which the files
//                                can be dragged; runs until killed
//   ornivo-test-x close WINDOW   asks a window to close, as a window manager
//                                does (WM_DELETE_WINDOW)
//   ornivo-test-x icon WINDOW    prints the window's icons (_NET_WM_ICON): per
//                                icon a line "W H" and a line of W*H ARGB
//                                values in hex
//   ornivo-test-x clip FILE      puts the PNG file on the clipboard as
//                                image/png, byte for byte; runs until killed
//   ornivo-test-x colours WINDOW ROWS
//                                prints the colours on screen in the window's
//                                top ROWS rows: per colour a line "RRGGBB N"
//                                with its number of pixels
//   ornivo-test-x capture WINDOW FILE
//                                writes what is on screen in the window to
//                                FILE as a binary PPM (P6)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

int drag(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  for (int i = 2; i < argc; ++i) {
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    gchar* uri = g_file_get_uri(file);
    uris.emplace_back(uri);
    g_free(uri);
    g_object_unref(file);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ornivo-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

std::string clip_bytes;

void on_clip_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gtk_selection_data_set(data, gdk_atom_intern_static_string("image/png"), 8,
                         reinterpret_cast<const guchar*>(clip_bytes.data()),
                         static_cast<gint>(clip_bytes.size()));
}

int clip(const char* path) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &contents, &size, nullptr)) return 1;
  clip_bytes.assign(contents, size);
  g_free(contents);
  GtkTargetEntry target{const_cast<gchar*>("image/png"), 0, 0};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, &target, 1, on_clip_get, nullptr, nullptr)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

int print_icon(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = std::strtoul(id, nullptr, 0);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 24,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  if (status != Success || format != 32 || !data) {
    XCloseDisplay(display);
    return 1;
  }
  // Format 32 properties arrive as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long w = values[at], h = values[at + 1];
    at += 2;
    if (w * h > count - at) break;
    std::printf("%lu %lu\n", w, h);
    for (unsigned long i = 0; i < w * h; ++i)
      std::printf(i ? " %08lx" : "%08lx", values[at + i] & 0xffffffffUL);
    std::printf("\n");
    at += w * h;
  }
  XFree(data);
  XCloseDisplay(display);
  return 0;
}

int close_window(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = std::strtoul(id, nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}

// What is on screen in the window's top `rows` rows (all of them when
// negative), read from the root window: whatever draws it. Null when the
// window is not on screen.
XImage* read_window_area(Display* display, Window window, int rows) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
  const Window root = DefaultRootWindow(display);
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  const int right = std::min(x + attributes.width, DisplayWidth(display, DefaultScreen(display)));
  const int bottom = std::min({y + (rows < 0 ? attributes.height : rows), y + attributes.height,
                               DisplayHeight(display, DefaultScreen(display))});
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (right <= x || bottom <= y) return nullptr;
  return XGetImage(display, root, x, y, right - x, bottom - y, AllPlanes, ZPixmap);
}

int print_colours(const char* id, const char* rows) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XImage* image = read_window_area(display, std::strtoul(id, nullptr, 0), std::atoi(rows));
  if (!image) return 1;
  std::map<unsigned long, unsigned long> counts;
  for (int row = 0; row < image->height; ++row)
    for (int col = 0; col < image->width; ++col) ++counts[XGetPixel(image, col, row) & 0xffffffUL];
  for (const auto& [colour, count] : counts) std::printf("%06lx %lu\n", colour, count);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}

int capture(const char* id, const char* path) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XImage* image = read_window_area(display, std::strtoul(id, nullptr, 0), -1);
  if (!image) return 1;
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(image->width) * image->height * 3);
  for (int row = 0; row < image->height; ++row) {
    for (int col = 0; col < image->width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      rgb.push_back(static_cast<unsigned char>(pixel >> 16));
      rgb.push_back(static_cast<unsigned char>(pixel >> 8));
      rgb.push_back(static_cast<unsigned char>(pixel));
    }
  }
  FILE* out = std::fopen(path, "wb");
  bool written = out && std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height) > 0 &&
                 std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
  if (out) written = std::fclose(out) == 0 && written;
  XDestroyImage(image);
  XCloseDisplay(display);
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "drag") == 0) return drag(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "clip") == 0) return clip(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "icon") == 0) return print_icon(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "colours") == 0) return print_colours(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "capture") == 0) return capture(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: ornivo-test-x drag FILE... | close WINDOW | clip FILE | icon WINDOW"
               " | colours WINDOW ROWS | capture WINDOW FILE\n");
  return 2;
}
