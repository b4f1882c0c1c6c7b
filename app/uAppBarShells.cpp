// The desktop shells of the docking window: X11 (EWMH struts) and plain.
#include "uMagnetForm.h"
