// Header kind: containers and searches.
#pragma once
// ZTL_ENUM_TYPE<E>: the host's enumeration object (ZTL_ENUM_BASE) tagged with
// the enum it holds; it adds no state and no virtual function of its own.
#include "ztl_lib.h"

template <class E>
class ZTL_ENUM_TYPE : public ZTL_ENUM_BASE {
public:
    explicit ZTL_ENUM_TYPE(int value = 0) : ZTL_ENUM_BASE(value) {}
};
