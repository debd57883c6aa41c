#pragma once
// Host file-path services.
#include <string>

// The full path of `path` as a wide string: on this platform the absolute,
// lexically normalised path (relative paths are taken from the current
// directory). An empty path gives an empty result.
std::wstring fio_get_unc_full_path(const std::string& path);
