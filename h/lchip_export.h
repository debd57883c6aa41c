// Header kind: exported API.
#pragma once
// Marks what the shared library exports; everything else has hidden visibility.
#if defined(LCHIP_BUILDING_LIBRARY)
#define LCHIP_EXPORT __attribute__((visibility("default")))
#else
#define LCHIP_EXPORT
#endif
