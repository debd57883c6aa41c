#include "main_eh.h"

std::atomic<MAIN_SEH_CALLBACK> main_seh_callback{nullptr};
std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback{nullptr};

namespace {
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_terminate_called{false};
}  // namespace

bool main_eh_enabled() { return g_enabled.load(); }

bool main_terminate_called(bool starting) {
    return starting ? g_terminate_called.exchange(true) : g_terminate_called.load();
}

void main_eh_set_enabled(bool on) { g_enabled.store(on); }

void main_eh_reset() {
    g_enabled.store(true);
    g_terminate_called.store(false);
    main_seh_callback.store(nullptr);
    main_terminator_callback.store(nullptr);
}
