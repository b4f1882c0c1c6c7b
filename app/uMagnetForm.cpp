#include "uMagnetForm.h"
