#include "fio.h"

#include <filesystem>
#include <system_error>

std::wstring fio_get_unc_full_path(const std::string& path) {
    if (path.empty()) return std::wstring();
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) full = std::filesystem::path(path);
    full = full.lexically_normal();
    try {
        return full.wstring();
    } catch (const std::exception&) {
        // Bytes that are not valid in the locale's encoding: widen them one by one.
        const std::string& bytes = full.native();
        return std::wstring(bytes.begin(), bytes.end());
    }
}
