// The entry the program looks up after loading the window face's module.
#include "window/window_face.h"

extern "C" __attribute__((visibility("default"))) int pixlane_window_main() { return pixlane::run_window_app(); }
