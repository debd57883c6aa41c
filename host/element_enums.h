#pragma once
// The device library's numbered vocabulary in one table: device element enums
// (placement-block types and routing-element kinds), physical implementations,
// device families and their traits, netlist port types and clock-region types.
// Code and tests name these constants; no literal element number appears elsewhere.
// Numbers the library relies on are fixed by the device library; the stand-in's own
// elements (block clock ports, the global clock driver) take numbers of their own.

// A device element kind. Compared as a 16-bit value everywhere.
enum DEV_ELEMENT_ENUM : unsigned short {
    DEV_ELEMENT_NONE = 0,
    // routing elements
    DEV_ELEMENT_NO_EXPAND_A = 46,            // never expanded by the nearest-fanin search
    DEV_ELEMENT_GLOBAL_LOCAL_SEL = 266,
    DEV_ELEMENT_NO_EXPAND_B = 270,           // never expanded by the nearest-fanin search
    DEV_ELEMENT_CROSS_REGION_CLK = 279,      // never entered by the restricted bounded search
    DEV_ELEMENT_HIPI_SITE = 281,
    DEV_ELEMENT_LAB_CLK = 282,
    DEV_ELEMENT_LOCAL_OUTPUT_A = 283,        // block outputs whose fanout hard routing may use up
    DEV_ELEMENT_LOCAL_OUTPUT_B = 284,
    DEV_ELEMENT_ROWCLK_TAPOFF = 310,
    DEV_ELEMENT_ROWCLK = 311,
    DEV_ELEMENT_SPINE_TAP = 318,
    DEV_ELEMENT_ROWCLK_BASE_53 = 341,        // the rowclock of base family 53
    DEV_ELEMENT_DELAY_CHAIN = 677,
    DEV_ELEMENT_BLOCK_OUTPUT = 1531,         // a block output like 283 and 284
    DEV_ELEMENT_PMUX = 1929,
    DEV_ELEMENT_HIPI_CLK_MUX = 1930,
    DEV_ELEMENT_HIPI_CLK_MUX_PAIR = 1931,
    DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX = 2890,
    DEV_ELEMENT_MUX_STOP_A = 3241,           // never expanded by the rowclock-mux search
    DEV_ELEMENT_ROWCLK_DELAY_STAGE = 3242,   // the delay stage below a delayed rowclock (family 29)
    DEV_ELEMENT_MUX_STOP_B = 3247,
    DEV_ELEMENT_ROWCLK_DELAY_1 = 3243,       // fanouts of a delay stage for delay kinds 1, 2, 3
    DEV_ELEMENT_ROWCLK_DELAY_2 = 3244,
    DEV_ELEMENT_ROWCLK_DELAY_3 = 3245,
    DEV_ELEMENT_ROWCLK_OUTPUT_STAGE = 3246,  // the stage under a rowclock its paths to the tap-offs leave from
    // placement-block types
    DEV_ELEMENT_RAM = 262,
    DEV_ELEMENT_LAB = 226,
    DEV_ELEMENT_MLAB = 642,
    DEV_ELEMENT_LAB_SUBLOCATION = 643,       // one sublocation (z) of a LAB
    DEV_ELEMENT_DSP = 1336,
    // the stand-in's own routing elements
    DEV_ELEMENT_LAB_ROWCLK_BUF = 3401,       // a LAB's "rowclk_buf[n]" input port
    DEV_ELEMENT_BLOCK_CLK_PORT = 3402,       // the single clock port of a non-LAB block
    DEV_ELEMENT_GCLK = 3403,                 // global clock network driving the spine taps
    DEV_ELEMENT_SCLKMUX = 3404,              // symbol "SCLKMUX_RE"
    DEV_ELEMENT_DELAY_CHAIN_BYPASS = 3405,   // symbol "DELAY_CHAIN_BYPASS"
    DEV_ELEMENT_VIRTUAL = 3406,              // an element whose only edge is virtual
    DEV_ELEMENT_HIPI_OUTPUT = 3407,          // a hipi site's output that feeds no LAB-side clock element
    DEV_ELEMENT_HIPI_CHAIN = 3408,           // one single-fanin element between a hipi clock mux and its 266
    DEV_ELEMENT_CASCADE_DELAY = 3409,        // a delay kind's element above a cascade stage
    DEV_ELEMENT_CASCADE_STAGE = 3410,        // the cascade stage (node type 20) above a rowclock's first fanin
    DEV_ELEMENT_CASCADE_SEL = 3411,          // the rowclock's first fanin below a cascade stage
    DEV_ELEMENT_HIPI_SEL_FANIN = 3412,       // a fanin of a hipi clock mux at the end of a traced path
    DEV_ELEMENT_PMUX_CORE_INPUT = 3415,      // a P-mux's input port from the core routing
    DEV_ELEMENT_CLOCK_GATE_SITE = 3430,      // placement block of a sector-level clock gate
    DEV_ELEMENT_CLOCK_GATE_IN = 3431,        // a gate site's clock input port (fed by its spine tap)
    DEV_ELEMENT_CLOCK_GATE_OUT = 3432,       // a gate site's clock output port (drives the sector's rowclocks)
    DEV_ELEMENT_CLOCK_WIRE = 3433,           // a plain clock wire (hand-built graphs of tests)
    DEV_ELEMENT_GENERIC = 4096,              // first value that is not an element
};

// Physical implementation of a placement block.
enum DEV_PHYS_IMPL_ENUM : unsigned short {
    DEV_PHYS_IMPL_NONE = 0,
    DEV_PHYS_IMPL_MLAB_CAPABLE_LAB = 393,
};

// Device families.
enum DEV_FAMILY_ENUM : int {
    DEV_FAMILY_NONE = 0,
    DEV_FAMILY_KW28 = 28,
    DEV_FAMILY_KW29 = 29,
    DEV_FAMILY_VESKAR = 51,
    DEV_FAMILY_BASE_53 = 53,
    DEV_FAMILY_KW65 = 65,
};

// Family traits.
enum DEV_FAMILY_TRAIT_ENUM : int {
    DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING = 219,
};

// Clock-region types of the clock-region lookup.
enum DYGR_CLOCK_REGION_TYPE : int {
    DYGR_CLOCK_REGION_ROWCLOCK = 3,
    DYGR_CLOCK_REGION_SECTOR = 7,
};

// Netlist input and output port types (DB_INPUT_PORT_TYPE / DB_OUTPUT_PORT_TYPE numbers).
enum DB_PORT_TYPE : int {
    DB_PORT_NONE = -1,
    DB_PORT_ENABLE = 6,
    DB_PORT_CLK = 7,
    DB_PORT_DATA_A = 8,
    DB_PORT_DATA_OUT = 10,
    DB_PORT_LUT_DATA_F = 17,
    DB_PORT_DATA_IN = 20,
    DB_PORT_CLEAR = 30,
    DB_PORT_MLAB_CLK_A = 35,
    DB_PORT_MLAB_CLK_B = 36,
    DB_PORT_RAM_CLK_ENABLE_A = 39,
    DB_PORT_RAM_CLK_ENABLE_B = 40,
    DB_PORT_MLAB_ENABLE_A = 41,
    DB_PORT_MLAB_ENABLE_B = 42,
    DB_PORT_MLAB_CORE_CLK = 83,  // an MLAB input that takes a clock from core routing
    DB_PORT_RAM_ADDR_CLK_ENABLE_A = 90,
    DB_PORT_RAM_ADDR_CLK_ENABLE_B = 91,
    DB_PORT_RAM_READ_CLK = 102,
    DB_PORT_RAM_WRITE_CLK = 103,
    DB_PORT_SECONDARY_CLK = 3059,
    DB_PORT_GATE_CLK_IN = 3622,
    DB_PORT_GATE_CLK_OUT = 4550,
};

// Port kinds of a block's named ports in the route info.
enum DYGR_BLOCK_PORT_KIND : int {
    DYGR_BLOCK_PORT_CLOCK_INPUT = 1,
    DYGR_BLOCK_PORT_CLOCK_TAP = 4,
};

// Graph types of route edges.
enum DYGR_GRAPH_TYPE : int {
    DYGR_GRAPH_TYPE_ALL = 0,
    DYGR_GRAPH_TYPE_CLOCK = 1,
    DYGR_GRAPH_TYPE_CORE = 3,
};

// Node types of the clock block database (CLK::BLOCK_DB::get_node_type).
enum CLK_NODE_TYPE : int {
    CLK_NODE_TYPE_NONE = 0,
    CLK_NODE_TYPE_DELAYED_ROWCLK = 20,
};

// Atom attributes of the CGA interface (cga_current_interface) that the library reads.
enum CGA_ATOM_ATTRIBUTE : int {
    CGA_ATTRIBUTE_PULSE_WIDTH = 73,  // a register's pulse width, 0 for none
    CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE = 146,
};

// Values of the clock-gate attribute: 0 is a sector-level clock gate.
enum CDB_CLOCK_GATE_ENABLE_TYPE_ENUM : int {
    CDB_CLOCK_GATE_ENABLE_SECTOR_LEVEL = 0,
    CDB_CLOCK_GATE_ENABLE_OTHER = 1,
};

// Node types of the clock block database for the elements of a clock path that
// delay the clock by 0 to 3 steps.
enum CLK_DELAY_NODE_TYPE : int {
    CLK_NODE_TYPE_DELAY_0 = 18,
    CLK_NODE_TYPE_DELAY_1 = 22,
    CLK_NODE_TYPE_DELAY_2 = 23,
    CLK_NODE_TYPE_DELAY_3 = 24,
};

// Atom types (the netlist node's atom-type query).
enum DB_ATOM_TYPE : int {
    DB_ATOM_TYPE_NONE = 0,
    DB_ATOM_TYPE_ALM_FF = 392,  // a LAB flip-flop of an ALM
    DB_ATOM_TYPE_CLOCK_GATE = 1850,
};

// Region types of a netlist's compiler-placed regions.
enum DB_PLACED_REGION_TYPE : int {
    DB_PLACED_REGION_TYPE_COMPILER = 1,
};
