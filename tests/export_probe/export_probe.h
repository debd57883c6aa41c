#pragma once
// A small library that the export check is tried on: what is marked here is
// exported on purpose.
#include <string>

#include "lchip_export.h"

class LCHIP_EXPORT EXPORT_PROBE_CLASS {
public:
    virtual ~EXPORT_PROBE_CLASS();
    int value() const;
};

LCHIP_EXPORT int export_probe_function(int x);
LCHIP_EXPORT std::string export_probe_name(const std::string& prefix);
