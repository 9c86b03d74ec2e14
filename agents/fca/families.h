// The fifteen object families of the fibre-channel agent: their attribute tables (the names
// are the MIB variables the peer manager serves from them), base names, index counts and data
// sizes.
#pragma once

#include "agents/fca/writer.h"

struct fca_family {
    const char* base;  // file base name in the agent's directory
    const attr_spec* table;
    int index_flag;  // 1 for misc, host, chassis and scsattach, else 2
    int indexes;     // index values in the file name
    int data_size;
};

extern const attr_spec misc_attrs[];
extern const attr_spec host_attrs[];
extern const attr_spec array_attrs[];
extern const attr_spec accel_attrs[];
extern const attr_spec log_attrs[];
extern const attr_spec phy_attrs[];
extern const attr_spec threshold_attrs[];
extern const attr_spec spare_attrs[];
extern const attr_spec chassis_attrs[];
extern const attr_spec ioslot_attrs[];
extern const attr_spec pwrbay_attrs[];
extern const attr_spec fan_attrs[];
extern const attr_spec temp_attrs[];
extern const attr_spec backplane_attrs[];
extern const attr_spec scsattach_attrs[];

extern const fca_family FAM_MISC, FAM_HOST, FAM_ARRAY, FAM_ACCEL, FAM_LOG, FAM_PHY, FAM_THRESHOLD, FAM_SPARE,
    FAM_CHASSIS, FAM_IOSLOT, FAM_PWRBAY, FAM_FAN, FAM_TEMP, FAM_BACKPLANE, FAM_SCSATTACH;
// All fifteen, in the order above.
extern const fca_family* const FCA_FAMILIES[15];

// The agent's directory: the registry root, "/" and "fca".
const char* fca_dir();
// The absolute path of a family object: "%s/%s", "%s/%s.%d" or "%s/%s.%d.%d".
void family_path(char* buf, size_t size, const fca_family& f, int i1 = 0, int i2 = 0);
