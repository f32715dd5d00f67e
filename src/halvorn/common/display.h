// Rendering needs an X server here: VTK's render windows are X windows only (no EGL, no OSMesa),
// and a window without a usable display aborts the whole process instead of raising.
#pragma once

namespace halvorn::bind {

// Whether an X server accepts a connection on $DISPLAY.
bool hasDisplay();

// RuntimeError unless hasDisplay(). Call before creating or rendering a VTK render window.
void requireDisplay();

// The X connection (a Display*) that render windows made here are given with SetDisplayId, so
// that VTK never opens one itself; RuntimeError as requireDisplay.
void* sharedDisplay();

}  // namespace halvorn::bind
