#include <cstdio>

int main() {
    std::puts("placer_demo: not built yet");
    return 0;
}
