// Anchors the settings interface's vtable in the library.
#include "QZEKit/Settings.h"
