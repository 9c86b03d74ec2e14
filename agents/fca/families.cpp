/*
 * Defines the constant tables that describe the agent's objects and builds the path of the file
 * that stands for one object. Three small helpers turn a name into a read-only attribute entry,
 * and a run of entries closed by END makes a table. A family record ties a table to a base name,
 * the number of index values in its file name and a data size worked out from that table.
 * FCA_FAMILIES gathers the records for callers that loop over them, and family_path joins
 * directory, base name and index values. The only state built at run time on demand is the
 * directory string.
 */
#include "agents/fca/families.h"

#include <cstdio>
#include <string>

#include "common/registry.h"

namespace {

// An unsigned attribute is fixed at 4 bytes, so a value above 4,294,967,295 does not fit in one.
// The entry gives five values and leaves the member after them, where nvxFcaPhyDrvBlinkTime puts
// its set function, at its default.
constexpr attr_spec U(const char* n) { return {n, 4, UNSIGNED_TYPE, ACCESS_RD, 1}; }
// The size travels as uint16_t, so a width of 65536 or more would wrap; the widest used here is
// 256.
constexpr attr_spec S(const char* n, uint16_t size) { return {n, size, STRING_TYPE, ACCESS_RD, 1}; }
// Differs from S only in the type, which keeps byte lists such as nvxFcaLogDrvPhyDrvIDs apart from
// text.
constexpr attr_spec R(const char* n, uint16_t size) { return {n, size, RAW_TYPE, ACCESS_RD, 1}; }
// Closes each table below. The family records hold a table as a bare pointer, which carries no
// length, so a reader has only this entry to stop at. New attributes go before it.
constexpr attr_spec END = {"", 0, 0, 0, 0};

}  // namespace

// A const at namespace scope is normally private to its file; the extern declarations in
// families.h, included above, are what let other files link to this table. The same holds for the
// tables and records that follow.
const attr_spec misc_attrs[] = {U("nvxFcaMibRevMajor"), U("nvxFcaMibRevMinor"), U("nvxFcaMibCondition"), END};

// One index attribute leads, as the host file name has one index value. The two raw lists are 72
// and 62 bytes wide, and these widths have to agree with the code that fills the lists.
const attr_spec host_attrs[] = {U("nvxFcaHostCntlrIndex"),
                               U("nvxFcaHostCntlrSlot"),
                               U("nvxFcaHostCntlrModel"),
                               U("nvxFcaHostCntlrStatus"),
                               U("nvxFcaHostCntlrCondition"),
                               S("nvxFcaHostCntlrWorldWideName", 256),
                               R("nvxFcaHostCntlrStorBoxList", 72),
                               U("nvxFcaHostCntlrOverallCondition"),
                               R("nvxFcaHostCntlrTapeCntlrList", 62),
                               END};

// Two index attributes lead, box and I/O slot, as many as the file name has index values. The four
// text attributes are 256 bytes wide however short the text in the model is.
const attr_spec array_attrs[] = {U("nvxFcaCntlrBoxIndex"),
                                U("nvxFcaCntlrBoxIoSlot"),
                                U("nvxFcaCntlrModel"),
                                S("nvxFcaCntlrFWRev", 256),
                                U("nvxFcaCntlrStatus"),
                                U("nvxFcaCntlrCondition"),
                                S("nvxFcaCntlrProductRev", 256),
                                S("nvxFcaCntlrWorldWideName", 256),
                                S("nvxFcaCntlrSerialNumber", 256),
                                U("nvxFcaCntlrCurrentRole"),
                                U("nvxFcaCntlrRedundancyType"),
                                U("nvxFcaCntlrRedundancyError"),
                                END};

// Indexed by box and I/O slot like the array table: in the model the accelerator record is part of
// its controller's record and gets the same box index and slot.
const attr_spec accel_attrs[] = {U("nvxFcaAccelBoxIndex"),    U("nvxFcaAccelBoxIoSlot"),
                                U("nvxFcaAccelStatus"),      U("nvxFcaAccelBadData"),
                                U("nvxFcaAccelErrCode"),     U("nvxFcaAccelBatteryStatus"),
                                U("nvxFcaAccelReadErrs"),    U("nvxFcaAccelWriteErrs"),
                                U("nvxFcaAccelCondition"),   U("nvxFcaAccelWriteCache"),
                                U("nvxFcaAccelReadCache"),   S("nvxFcaAccelSerialNumber", 256),
                                U("nvxFcaAccelTotalMemory"), END};

// The list of drive ids is raw because an id is a binary byte that can be 0; treated as text, the
// list would end at the first zero.
const attr_spec log_attrs[] = {U("nvxFcaLogDrvBoxIndex"),
                              U("nvxFcaLogDrvIndex"),
                              U("nvxFcaLogDrvFaultTol"),
                              U("nvxFcaLogDrvStatus"),
                              U("nvxFcaLogDrvAutoRel"),
                              U("nvxFcaLogDrvPercentRebuild"),
                              U("nvxFcaLogDrvHasAccel"),
                              R("nvxFcaLogDrvAvailSpares", 256),
                              U("nvxFcaLogDrvSize"),
                              R("nvxFcaLogDrvPhyDrvIDs", 256),
                              U("nvxFcaLogDrvCondition"),
                              U("nvxFcaLogDrvStripeSize"),
                              END};

// Positions come as a bus number and a bay, one pair for the spare itself and one for the drive it
// replaces. The model starts the four at 255 and fills the spare's own pair from the physical
// drive with the same id.
const attr_spec spare_attrs[] = {U("nvxFcaSpareBoxIndex"),
                                U("nvxFcaSparePhyDrvIndex"),
                                U("nvxFcaSpareStatus"),
                                U("nvxFcaSpareReplacedDrvBay"),
                                U("nvxFcaSparePercentRebuild"),
                                U("nvxFcaSpareCondition"),
                                U("nvxFcaSpareBusNumber"),
                                U("nvxFcaSpareBay"),
                                U("nvxFcaSpareReplacedDrvBusNumber"),
                                END};

// The only table with a writable attribute: nvxFcaPhyDrvBlinkTime is written out in full because U
// would make it read-only and give it no set function. A counter wider than 32 bits cannot go in
// one U entry; nvxFcaPhyDrvHReads and nvxFcaPhyDrvReads, for instance, are separate entries that a
// reader gets as two values.
const attr_spec phy_attrs[] = {U("nvxFcaPhyDrvBoxIndex"),
                              U("nvxFcaPhyDrvIndex"),
                              S("nvxFcaPhyDrvModel", 256),
                              S("nvxFcaPhyDrvFWRev", 256),
                              U("nvxFcaPhyDrvBay"),
                              U("nvxFcaPhyDrvStatus"),
                              U("nvxFcaPhyDrvUsedReallocs"),
                              U("nvxFcaPhyDrvRefHours"),
                              U("nvxFcaPhyDrvHReads"),
                              U("nvxFcaPhyDrvReads"),
                              U("nvxFcaPhyDrvHWrites"),
                              U("nvxFcaPhyDrvWrites"),
                              U("nvxFcaPhyDrvHSeeks"),
                              U("nvxFcaPhyDrvSeeks"),
                              U("nvxFcaPhyDrvHardReadErrs"),
                              U("nvxFcaPhyDrvRecvReadErrs"),
                              U("nvxFcaPhyDrvHardWriteErrs"),
                              U("nvxFcaPhyDrvRecvWriteErrs"),
                              U("nvxFcaPhyDrvHSeekErrs"),
                              U("nvxFcaPhyDrvSeekErrs"),
                              U("nvxFcaPhyDrvSpinupTime"),
                              U("nvxFcaPhyDrvFunctTest1"),
                              U("nvxFcaPhyDrvFunctTest2"),
                              U("nvxFcaPhyDrvFunctTest3"),
                              U("nvxFcaPhyDrvOtherTimeouts"),
                              U("nvxFcaPhyDrvBadRecvReads"),
                              U("nvxFcaPhyDrvBadRecvWrites"),
                              U("nvxFcaPhyDrvFormatErrs"),
                              U("nvxFcaPhyDrvNotReadyErrs"),
                              U("nvxFcaPhyDrvHasMonInfo"),
                              U("nvxFcaPhyDrvCondition"),
                              U("nvxFcaPhyDrvHotPlugs"),
                              U("nvxFcaPhyDrvMediaErrs"),
                              U("nvxFcaPhyDrvHardwareErrs"),
                              U("nvxFcaPhyDrvAbortedCmds"),
                              U("nvxFcaPhyDrvSpinUpErrs"),
                              U("nvxFcaPhyDrvBadTargetErrs"),
                              U("nvxFcaPhyDrvSize"),
                              U("nvxFcaPhyDrvBusFaults"),
                              U("nvxFcaPhyDrvHotPlug"),
                              U("nvxFcaPhyDrvPlacement"),
                              U("nvxFcaPhyDrvBusNumber"),
                              S("nvxFcaPhyDrvSerialNum", 256),
                              U("nvxFcaPhyDrvPreFailMonitoring"),
                              U("nvxFcaPhyDrvCurrentWidth"),
                              U("nvxFcaPhyDrvCurrentSpeed"),
                              U("nvxFcaPhyDrvFailureCode"),
                              {"nvxFcaPhyDrvBlinkTime", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, set_blink_time},
                              U("nvxFcaPhyDrvSmartStatus"),
                              END};

// A family of its own, although in the model the thresholds sit inside the physical drive's record
// and take the same box index and drive id from it.
const attr_spec threshold_attrs[] = {U("nvxFcaPhyDrvThrBoxIndex"),
                                    U("nvxFcaPhyDrvThrIndex"),
                                    U("nvxFcaPhyDrvThrUsedReallocs"),
                                    U("nvxFcaPhyDrvThrSpinupTime"),
                                    U("nvxFcaPhyDrvThrFunctTest1"),
                                    U("nvxFcaPhyDrvThrFunctTest2"),
                                    U("nvxFcaPhyDrvThrFunctTest3"),
                                    U("nvxFcaPhyDrvThrViUsedReallocs"),
                                    U("nvxFcaPhyDrvThrViSpinupTime"),
                                    U("nvxFcaPhyDrvThrViFunctTest1"),
                                    U("nvxFcaPhyDrvThrViFunctTest2"),
                                    U("nvxFcaPhyDrvThrViFunctTest3"),
                                    END};

// The chassis index that leads here is also the first attribute of the ioslot, pwrbay, fan, temp
// and backplane tables, which is how their objects point back to a chassis.
const attr_spec chassis_attrs[] = {U("nvxSsChassisIndex"),
                                  U("nvxSsChassisConnectionType"),
                                  S("nvxSsChassisSerialNumber", 256),
                                  S("nvxSsChassisName", 256),
                                  S("nvxSsChassisSystemBoardSerNum", 256),
                                  S("nvxSsChassisSystemBoardRev", 256),
                                  S("nvxSsChassisPowerBoardSerNum", 256),
                                  S("nvxSsChassisPowerBoardRev", 256),
                                  S("nvxSsChassisScsiBoardSerNum", 256),
                                  S("nvxSsChassisScsiBoardRev", 256),
                                  U("nvxSsChassisOverallCondition"),
                                  U("nvxSsChassisPowerSupplyCondition"),
                                  U("nvxSsChassisFanCondition"),
                                  U("nvxSsChassisTemperatureCondition"),
                                  U("nvxSsChassisFcaCntlrCondition"),
                                  U("nvxSsChassisFcaLogicalDriveCondition"),
                                  U("nvxSsChassisFcaPhysDrvCondition"),
                                  U("nvxSsChassisTime"),
                                  U("nvxSsChassisModel"),
                                  U("nvxSsChassisBackplaneCondition"),
                                  END};

// The model holds two slots for a box, numbered 1 and 2, whose controller type starts at 2 until a
// known board in that slot replaces it.
const attr_spec ioslot_attrs[] = {U("nvxSsIoSlotChassisIndex"), U("nvxSsIoSlotIndex"), U("nvxSsIoSlotControllerType"),
                                 END};

// Index and bay are separate attributes: the model numbers the two supplies of a box 1 and 2,
// while the bay starts at 1 for both.
const attr_spec pwrbay_attrs[] = {U("nvxSsPowerSupplyChassisIndex"),
                                 U("nvxSsPowerSupplyIndex"),
                                 U("nvxSsPowerSupplyBay"),
                                 U("nvxSsPowerSupplyStatus"),
                                 U("nvxSsPowerSupplyUpsStatus"),
                                 U("nvxSsPowerSupplyCondition"),
                                 S("nvxSsPowerSupplySerialNumber", 256),
                                 S("nvxSsPowerSupplyBoardRevision", 256),
                                 S("nvxSsPowerSupplyFirmwareRevision", 256),
                                 END};

// Text is 24 and 8 bytes wide here, not 256 as in the other tables. That fits what the model
// reads: a serial of up to 23 characters plus terminator, and 3 revision bytes as 6 hex digits
// plus terminator.
const attr_spec fan_attrs[] = {U("nvxSsFanModuleChassisIndex"),     U("nvxSsFanModuleIndex"),
                              U("nvxSsFanModuleStatus"),           U("nvxSsFanModuleCondition"),
                              U("nvxSsFanModuleLocation"),         S("nvxSsFanModuleSerialNumber", 24),
                              S("nvxSsFanModuleBoardRevision", 8), END};

// The current, limit and hysteresis values are unsigned, so a reading below zero cannot be
// expressed. The model numbers the three sensors of a box 1 to 3.
const attr_spec temp_attrs[] = {
    U("nvxSsTempSensorChassisIndex"), U("nvxSsTempSensorIndex"),           U("nvxSsTempSensorStatus"),
    U("nvxSsTempSensorCondition"),    U("nvxSsTempSensorLocation"),        U("nvxSsTempSensorCurrentValue"),
    U("nvxSsTempSensorLimitValue"),   U("nvxSsTempSensorHysteresisValue"), END};

// The model numbers backplanes from 1 and reads one for each bus of the box, up to BOX_BACKPLANES.
const attr_spec backplane_attrs[] = {U("nvxSsBackplaneChassisIndex"),      U("nvxSsBackplaneIndex"),
                                    S("nvxSsBackplaneFWRev", 256),        U("nvxSsBackplaneDriveBays"),
                                    U("nvxSsBackplaneDuplexOption"),      U("nvxSsBackplaneCondition"),
                                    U("nvxSsBackplaneVersion"),           S("nvxSsBackplaneVendor", 256),
                                    S("nvxSsBackplaneModel", 256),        U("nvxSsBackplaneFanStatus"),
                                    U("nvxSsBackplaneTempStatus"),        U("nvxSsBackplaneFtpsStatus"),
                                    S("nvxSsBackplaneSerialNumber", 256), U("nvxSsBackplanePlacement"),
                                    U("nvxSsBackplaneBoardRevision"),     END};

// Only the first attribute has a counterpart in the file name. The chassis index and I/O slot are
// plain data here, so the name of an attachment's file does not tell its chassis.
const attr_spec scsattach_attrs[] = {U("nvxSsScsiAttachmentIndex"),          U("nvxSsScsiAttachmentControllerIndex"),
                                    U("nvxSsScsiAttachmentControllerPort"), U("nvxSsScsiAttachmentControllerTarget"),
                                    U("nvxSsScsiAttachmentControllerLun"),  U("nvxSsScsiAttachmentChassisIndex"),
                                    U("nvxSsScsiAttachmentChassisIoSlot"),  END};

// This is the one family without an index in its file name, so its flag of 1 and its count of 0
// differ; in the other records the two are equal. It is also the only one that passes a second
// argument to family_data_size.
const fca_family FAM_MISC = {"misc", misc_attrs, 1, 0, family_data_size(misc_attrs, 1)};
const fca_family FAM_HOST = {"host", host_attrs, 1, 1, family_data_size(host_attrs)};
// With a count of 2 family_path puts both index values in the name. A smaller count would drop one
// of them, and objects that differ only in that index would share a path.
const fca_family FAM_ARRAY = {"array", array_attrs, 2, 2, family_data_size(array_attrs)};
const fca_family FAM_ACCEL = {"accel", accel_attrs, 2, 2, family_data_size(accel_attrs)};
const fca_family FAM_LOG = {"log", log_attrs, 2, 2, family_data_size(log_attrs)};
const fca_family FAM_PHY = {"phy", phy_attrs, 2, 2, family_data_size(phy_attrs)};
const fca_family FAM_THRESHOLD = {"threshold", threshold_attrs, 2, 2, family_data_size(threshold_attrs)};
const fca_family FAM_SPARE = {"spare", spare_attrs, 2, 2, family_data_size(spare_attrs)};
const fca_family FAM_CHASSIS = {"chassis", chassis_attrs, 1, 1, family_data_size(chassis_attrs)};
const fca_family FAM_IOSLOT = {"ioslot", ioslot_attrs, 2, 2, family_data_size(ioslot_attrs)};
const fca_family FAM_PWRBAY = {"pwrbay", pwrbay_attrs, 2, 2, family_data_size(pwrbay_attrs)};
const fca_family FAM_FAN = {"fan", fan_attrs, 2, 2, family_data_size(fan_attrs)};
const fca_family FAM_TEMP = {"temp", temp_attrs, 2, 2, family_data_size(temp_attrs)};
const fca_family FAM_BACKPLANE = {"backplane", backplane_attrs, 2, 2, family_data_size(backplane_attrs)};
const fca_family FAM_SCSATTACH = {"scsattach", scsattach_attrs, 1, 1, family_data_size(scsattach_attrs)};

// The length of 15 is repeated in families.h and has to change with the list. A sixteenth entry
// would not compile, but a missing one would, leaving a null pointer at the end. The order is that
// of the records above, not of the tables, where spare comes before phy.
const fca_family* const FCA_FAMILIES[15] = {&FAM_MISC,   &FAM_HOST,      &FAM_ARRAY, &FAM_ACCEL,     &FAM_LOG,
                                            &FAM_PHY,    &FAM_THRESHOLD, &FAM_SPARE, &FAM_CHASSIS,   &FAM_IOSLOT,
                                            &FAM_PWRBAY, &FAM_FAN,       &FAM_TEMP,  &FAM_BACKPLANE, &FAM_SCSATTACH};

const char* fca_dir() {
    // Built once, at the first call, and kept until the program ends, so the returned pointer
    // stays valid and callers must not free it. The language makes this first initialisation
    // thread-safe.
    static const std::string dir = std::string(REGISTRY_ROOT) + "/fca";
    return dir.c_str();
}

// The family's index count picks the format and surplus arguments are ignored: FAM_PHY with 1 and
// 3 gives a path ending in /fca/phy.1.3, FAM_HOST with 2 one ending in /fca/host.2, and FAM_MISC
// ends in /fca/misc whatever is passed. A default 0 is printed like any other value, so FAM_PHY
// with only 1 gives phy.1.0.
void family_path(char* buf, size_t size, const fca_family& f, int i1, int i2) {
    // snprintf writes at most size bytes, terminator included, and cuts a longer path; its result
    // is not passed on, so the caller has to bring a buffer long enough for root, base name and
    // digits.
    if (f.indexes == 0) snprintf(buf, size, "%s/%s", fca_dir(), f.base);
    else if (f.indexes == 1) snprintf(buf, size, "%s/%s.%d", fca_dir(), f.base, i1);
    else snprintf(buf, size, "%s/%s.%d.%d", fca_dir(), f.base, i1, i2);
}
