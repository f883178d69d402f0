// A key held down on X11 repeats. By default the X server sends each repeat as a release and a press, so
// that a real release can only be told from a repeat's by waiting for the press that may follow it (what
// KeyPreview does). XKB lets a client ask for detectable auto-repeat instead: repeats come as presses alone,
// and every release is a real one, handled at once.
#pragma once

namespace petlehod {

// Asks the X server for detectable auto-repeat on the application's connection; true when the server
// grants it. False on other platforms (Wayland, offscreen), without XKB, or in a build without xcb-xkb.
bool EnableDetectableAutoRepeat();

}  // namespace petlehod
