// The export check's probe: marked names, a hidden helper, Standard Library
// instantiations and, in the leaking variant, one helper exported by hand.
#include "export_probe.h"

#include <vector>

static int hidden_helper(int x) { return x * 3; }

#ifdef EXPORT_PROBE_LEAK
__attribute__((visibility("default"))) int export_probe_leaked_helper(int x) { return hidden_helper(x) + 1; }
#endif

EXPORT_PROBE_CLASS::~EXPORT_PROBE_CLASS() = default;
int EXPORT_PROBE_CLASS::value() const { return hidden_helper(2); }

int export_probe_function(int x) {
    std::vector<int> values(static_cast<size_t>(x > 0 ? x : 0), 1);
    values.push_back(hidden_helper(x));
    return static_cast<int>(values.size());
}

std::string export_probe_name(const std::string& prefix) { return prefix + "_probe"; }
