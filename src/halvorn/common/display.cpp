#include "common/display.h"

#include <cstdlib>
#include <string>

#include "common/errors.h"

// Last: Xlib defines macros (None, Bool, Status, True) that clash with names above.
#include <X11/Xlib.h>

namespace halvorn::bind {
namespace {

// A display that answered once is taken as present for the rest of the process, so a viewer
// that checks before every frame pays for the round trip only once.
bool g_display_seen = false;

}  // namespace

bool hasDisplay() {
  if (g_display_seen) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  XCloseDisplay(display);
  g_display_seen = true;
  return true;
}

void requireDisplay() {
  if (hasDisplay()) return;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    raiseRuntimeError("Rendering needs an X display, but DISPLAY is not set (run under xvfb-run)");
  raiseRuntimeError(std::string("Rendering needs an X display, but '") + name +
                    "' cannot be opened (is the X server running? try xvfb-run)");
}

}  // namespace halvorn::bind
