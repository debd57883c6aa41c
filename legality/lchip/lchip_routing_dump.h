#pragma once
// The routing database's own text dump written to a file in the current
// directory (truncated when it exists). A file that cannot be opened gives an
// empty dump and no report.
#include <string>

class CDB_RE_ROUTING;

void lchip_hipi_dump_routing_to_file(const CDB_RE_ROUTING& routing, const std::string& file_name);
