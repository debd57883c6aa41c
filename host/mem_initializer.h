#pragma once
// Host memory accounting: a module registers its memory tag for as long as an
// initializer object built with that tag lives (normally a static of the module).
#include <string>

class MEM_INITIALIZER {
public:
    explicit MEM_INITIALIZER(const char* tag);
    ~MEM_INITIALIZER();
    MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
    MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

    const std::string& tag() const { return m_tag; }
    // How many live initializers carry `tag`.
    static int registration_count(const std::string& tag);

private:
    std::string m_tag;
};
