#pragma once
// The file streams of the library's plain-text debug dumps. Their open resolves
// the path to a full path first and opens for output only: an existing file is
// truncated, a missing one created. Opening a stream that already has a file
// open changes nothing; a file that cannot be opened leaves the stream failed
// without a report, so the dump silently writes nothing. The file is closed
// when the stream is destroyed.
#include <fstream>
#include <string>

namespace lchip_std {

class dunmere_fstream : public std::fstream {
public:
    void open(const std::string& path);
};

class dunmere_ofstream : public std::ofstream {
public:
    void open(const char* path);
};

}  // namespace lchip_std
