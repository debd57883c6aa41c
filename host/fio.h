#pragma once
// Host file-path services.
#include <string>
#include <utility>

// The full path of `path` as a wide string: on this platform the absolute,
// lexically normalised path (relative paths are taken from the current
// directory). An empty path gives an empty result.
std::wstring fio_get_unc_full_path(const std::string& path);

// A file path as the host's file services take it; resolved when opened.
class FIO_PATH {
public:
    explicit FIO_PATH(std::string path) : m_path(std::move(path)) {}
    const std::string& str() const { return m_path; }
    std::wstring full_path() const { return fio_get_unc_full_path(m_path); }

private:
    std::string m_path;
};
