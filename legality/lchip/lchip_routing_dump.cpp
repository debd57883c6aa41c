/*
 * Opens the named file and has the routing write its debug dump into it.
 */
#include "lchip_routing_dump.h"

#include "cdb_re_routing.h"
#include "lchip_dump_stream.h"

void lchip_hipi_dump_routing_to_file(const CDB_RE_ROUTING& routing, const std::string& file_name) {
    lchip_std::dunmere_ofstream os;
    os.open(file_name.c_str());
    routing.debug_dump(os, CDB_RE_ROUTING_HIPI_SKIP());
}
