// The window module's one entry, looked up by name when the program has
// loaded the module (window/window_face.cpp).
#include "window/window_face.h"

extern "C" __attribute__((visibility("default"))) int pixlane_window_main() { return pixlane::run_window_app(); }
