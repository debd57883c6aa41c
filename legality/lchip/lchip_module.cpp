// Load-time statics of the library.
#include "lchip_export.h"
