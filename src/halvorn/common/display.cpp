#include "common/display.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/errors.h"

// Last: Xlib defines macros (None, Bool, Status, True) that clash with names above.
#include <X11/Xlib.h>

namespace halvorn::bind {
namespace {

// The connection that answered first, kept for the rest of the process: a viewer that checks
// before every frame pays for the round trip only once, and render windows share it. An X server
// under load (Xvfb on a busy machine) now and then drops a new connection while setting it up, and
// VTK aborts the process when its own attempt fails; a few attempts here, and none left to VTK.
Display* g_display = nullptr;

Display* openDisplay(const char* name) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* display = XOpenDisplay(name)) return display;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace

bool hasDisplay() {
  if (g_display) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  g_display = openDisplay(name);
  return g_display != nullptr;
}

void* sharedDisplay() {
  requireDisplay();
  return g_display;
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
