// Opening the dump streams.
#include "lchip_dump_stream.h"

#include <filesystem>

#include "fio.h"

namespace {

// The common open rule of both streams.
template <typename STREAM>
void open_for_dump(STREAM& stream, const std::string& path) {
    std::filebuf* buffer = stream.rdbuf();
    if (buffer->is_open()) return;
    bool opened = false;
    try {
        const std::wstring full_path = fio_get_unc_full_path(path);
        opened = !full_path.empty() &&
                 buffer->open(std::filesystem::path(full_path), std::ios_base::out | std::ios_base::trunc) != nullptr;
    } catch (const std::exception&) {
        opened = false;  // a path that cannot be represented is a failed open
    }
    if (opened)
        stream.clear();
    else
        stream.setstate(std::ios_base::failbit);
}

}  // namespace

namespace lchip_std {

void dunmere_fstream::open(const std::string& path) { open_for_dump(*this, path); }

void dunmere_ofstream::open(const char* path) { open_for_dump(*this, path ? std::string(path) : std::string()); }

}  // namespace lchip_std
