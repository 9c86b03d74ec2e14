/*
 * Defines the attribute tables of the array agent's registry objects and creates the objects from
 * them. A family_desc joins a name word, a directory word and a table; the create functions add a
 * suffix of index numbers, and build_fmt turns these into a path that build hands to the registry
 * together with the table. The row order of a table is its attribute numbering, which the pollers
 * and decoders use as plain numbers. The index numbers in a path must follow the same pattern when
 * the object is looked up again.
 */
#include "agents/array/families.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/agent.h"
#include "agents/array/arxstate.h"
#include "agents/array/identify.h"

namespace {

// Each row gives a name, a size in bytes, a type and the access, and the row with the null name
// ends the table. Row numbers are the C_ constants of ctlr_poll.cpp. Numbers take 4 bytes and the
// texts here 256. The rows from the partner slot on are signed where they are numbers, which lets
// the partner slot be -1 when there is no pair.
const attr_spec CTLR_ROWS[] = {
    {"nvxDaCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrModel", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrFWRev", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrStndIntr", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrSlot", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrProductRev", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPartnerSlot", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrCurrentRole", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrBoardStatus", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPartnerBoardStatus", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrBoardCondition", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPartnerBoardCondition", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrDriveOwnership", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrSerialNumber", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrRedundancyType", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrRedundancyError", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrAccessModuleStatus", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrDaughterBoardType", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrHwLocation", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrNumberOfBuses", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// poll_ctlr_perf addresses these rows by the literal numbers 0 to 6, so moving a row means
// changing those numbers too. Rows 3 to 6 are unsigned but receive -1 while no sampling runs; a
// reader that treats them as unsigned sees 4294967295.
const attr_spec CTLRPF_ROWS[] = {
    {"nvxDaCntlrPerfCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfInstance", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfSampleInterval", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfVersion", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfCpuPercentBusy", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfCommandCount", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaCntlrPerfAvgLatency", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// Row numbers are the A_ constants of ctlr_poll.cpp. The serial number row is filled only on
// boards that have an accelerator serial number; on others set_accel does not touch it.
const attr_spec ACCEL_ROWS[] = {
    {"nvxDaAccelCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelMemory", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelBadData", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelErrCode", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelBattery", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelReadErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelWriteErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelReadMemory", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelSerialNumber", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaAccelTotalMemory", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// The first two rows are the same two numbers that end the object's name. The spares and the drive
// IDs are RAW_TYPE, 256 bytes of plain data and not text, so they must not be handled as
// terminated strings. Fault tolerance, status and condition carry the small codes worked out in
// drive_decode.cpp.
const attr_spec LOG_ROWS[] = {
    {"nvxDaLogDrvCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvFaultTol", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvAutoRel", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvRebuildBlks", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvHasAccel", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvAvailSpares", 256, RAW_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvSize", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPhyDrvIDs", 256, RAW_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPercentRebuild", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvStripeSize", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// Has three index rows, since the instance comes after the controller and the drive. The name
// follows suit with a third number, the fixed 1 added by create_logdrv_perf_obj.
const attr_spec LOGPF_ROWS[] = {
    {"nvxDaLogDrvPerfCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfInstance", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfSampleInterval", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfAvgQueueDepth", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfTotalIO", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfCacheHits", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfCacheMisses", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfReadAheadSectors", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfSectorsRead", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaLogDrvPerfSectorsWritten", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// Describes a spare by its own bus and bay and also by those of the drive it replaces, which is
// why the bus and bay rows come twice. The status row takes the codes of spare_status: 3 failed, 4
// inactive, 5 building, 6 active.
const attr_spec SPARE_ROWS[] = {
    {"nvxDaSpareCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSparePhyDrvIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareReplacedDrv", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareRebuildBlks", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareBusNumber", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareBay", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareReplacedDrvBusNumber", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSpareReplacedDrvBay", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaSparePercentRebuild", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// There are 57 rows, numbered 0 to 56, and monitor_values in drive_decode.h has arrays of exactly
// that size. COUNTERS and the PHYS_ constants in drive_decode.cpp name rows by number, so a row
// added in the middle would send counters to the wrong attribute without any compile error.
// nvxDaPhyDrvBlinkTime is the one writable row in these tables, and the only one that names a
// function, set_blink_time, in its last field.
const attr_spec PHYS_ROWS[] = {
    {"nvxDaPhyDrvCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvModel", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFWRev", 256, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBay", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFactReallocs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvUsedReallocs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvRefHours", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHSeeks", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSeeks", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHardReadErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvRecvReadErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHardWriteErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvRecvWriteErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHSeekErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSeekErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSpinupTime", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFunctTest1", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFunctTest2", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFunctTest3", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvDrqTimeouts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvOtherTimeouts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSpinupRetries", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBadRecvReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBadRecvWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFormatErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvPostErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvNotReadyErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvReallocAborts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThreshPassed", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHasMonInfo", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHotPlugs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvMediaErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHardwareErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvAbortedCmds", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSpinUpErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBadTargetErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvLocation", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSize", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBusFaults", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvIrqDeglitches", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvHotPlug", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvPlacement", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBusNumber", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvSerialNum", 41, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvPreFailMonitoring", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvCurrentWidth", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvCurrentSpeed", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvFailureCode", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvBlinkTime", 4, UNSIGNED_TYPE, ACCESS_RDWR, 1, set_blink_time},
    {"nvxDaPhyDrvSmartStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// The 36 rows match threshold_values::thr, which decode_thresholds fills from row 2 on. Rows 29 to
// 33 are not limits but the violation results, 2 for violated and 1 for not. The functional-test
// limits are signed, unlike the other rows.
const attr_spec THRESHOLD_ROWS[] = {
    {"nvxDaPhyDrvThrCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrUsedReallocs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrRefHours", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrHardReadErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrRecvReadErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrHardWriteErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrRecvWriteErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrHSeekErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrSeekErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrSpinupTime", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrFunctTest1", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrFunctTest2", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrFunctTest3", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrDrqTimeouts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrOtherTimeouts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrSpinupRetries", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrBadRecvReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrBadRecvWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrFormatErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrPostErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrNotReadyErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrReallocAborts", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrHotPlugs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrMediaErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrHardwareErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrAbortedCmds", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrSpinUpErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrBadTargetErrs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrViUsedReallocs", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrViSpinupTime", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrViFunctTest1", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrViFunctTest2", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrViFunctTest3", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrBusFaults", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaPhyDrvThrIrqDeglitches", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// The texts have their own tight sizes here, such as 18 for the model and 9 for the firmware
// revision, instead of the 256 used for most texts above. A longer value needs the size in its row
// raised, which also moves the offsets of the rows after it.
const attr_spec SS_ROWS[] = {
    {"nvxSsBoxCntlrIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxBusIndex", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxFanStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxCondition", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxTempStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxSidePanelStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxFltTolPwrSupplyStatus", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxBackPlaneVersion", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxTotalBays", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxPlacement", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxDuplexOption", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxBoardRevision", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxModel", 18, STRING_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxFWRev", 9, STRING_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxVendor", 10, STRING_TYPE, ACCESS_RD, 1},
    {"nvxSsBoxSerialNumber", 25, STRING_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// Four index rows, controller, bus, SCSI ID and LUN, agree in order with the four numbers
// create_tape_drive_obj puts in the name. All the numbers in this table are signed.
const attr_spec TAPEDRV_ROWS[] = {
    {"nvxDaTapeDrvCntlrIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvBusIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvScsiIdIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvLunIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvName", 129, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvSerialNumber", 65, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvFwRev", 9, STRING_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvStatus", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvCondition", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvFwSubtype", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvType", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvCleanReq", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvCleanTapeRepl", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvCleanTapeCount", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvLibraryDrive", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvMagSize", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvHotPlug", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeDrvPlacement", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};

// Starts with the same four index rows as the tape drive table, so a drive and its counters can be
// matched by them. The counters themselves are unsigned while the indexes are signed.
const attr_spec TAPECNT_ROWS[] = {
    {"nvxDaTapeCountersCntlrIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersBusIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersScsiIdIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersLunIndex", 4, SIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersReWrites", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersReReads", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersTotalErrors", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersTotalUncorrectable", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {"nvxDaTapeCountersTotalBytes", 4, UNSIGNED_TYPE, ACCESS_RD, 1},
    {nullptr, 0, 0, 0, 0, nullptr},
};
}  // namespace

// The three parts are the name word, the directory word and the table. The word becomes the start
// of the object's file name, so slot 3 gives ctlr.3 in the arx directory. Changing a word changes
// the path of every object of the family.
const family_desc FAMILY_CTLR{"ctlr", "arx", CTLR_ROWS};
const family_desc FAMILY_CTLRPF{"ctlrpf", "arx", CTLRPF_ROWS};
const family_desc FAMILY_ACCEL{"accel", "arx", ACCEL_ROWS};
const family_desc FAMILY_LOG{"log", "arx", LOG_ROWS};
const family_desc FAMILY_LOGPF{"logpf", "arx", LOGPF_ROWS};
const family_desc FAMILY_SPARE{"spare", "arx", SPARE_ROWS};
const family_desc FAMILY_PHYS{"phys", "arx", PHYS_ROWS};
const family_desc FAMILY_THRESHOLD{"threshold", "arx", THRESHOLD_ROWS};
// The only family here with the directory word "stsys"; dir_of places its objects apart from all
// the others.
const family_desc FAMILY_SS{"ss", "stsys", SS_ROWS};
const family_desc FAMILY_TAPEDRV{"tapedrv", "arx", TAPEDRV_ROWS};
const family_desc FAMILY_TAPECNT{"tapecnt", "arx", TAPECNT_ROWS};

std::span<const family_desc* const> all_families() {
    // The array is static because the returned span only refers to it; a local one would be gone
    // on return. A new family has to be added here as well as defined above, or code that walks
    // all families will not meet it.
    static const family_desc* const all[] = {&FAMILY_CTLR,  &FAMILY_CTLRPF, &FAMILY_ACCEL,     &FAMILY_LOG,
                                             &FAMILY_LOGPF, &FAMILY_SPARE,  &FAMILY_PHYS,      &FAMILY_THRESHOLD,
                                             &FAMILY_SS,    &FAMILY_TAPEDRV, &FAMILY_TAPECNT};
    return all;
}

int family_row_count(const family_desc& f) { return attr_table_rows(f.rows); }

// n may equal the row count; family_data_size asks for exactly that position to learn where the
// attributes end.
int family_offset(const family_desc& f, int n) { return attr_table_offset(f.rows, n); }

// Writes directory, slash, word and suffix into out and returns the length of the whole. A
// negative result means a formatting error or no room for the first part. The caller starts and
// ends ap, which cannot be reused after the call without being started again.
int format_family_name(char* out, size_t size, const char* dir, const family_desc& f, const char* suffix,
                       va_list ap) {
    int head = snprintf(out, size, "%s/%s", dir, f.word);
    // snprintf returns the length it wanted to write, so a head as long as the buffer was already
    // cut. It also has to be rejected because the remaining size below is computed by an unsigned
    // subtraction.
    if (head < 0 || static_cast<size_t>(head) >= size) return -1;
    int tail = vsnprintf(out + head, size - static_cast<size_t>(head), suffix, ap);
    // The suffix may have been cut, since vsnprintf also reports the wanted length. The result can
    // therefore be size or more, and the caller must compare it before using the path.
    return tail < 0 ? -1 : head + tail;
}

// The offset just past the last attribute plus 4 bytes for the shadow word. A table of seven
// 4-byte rows laid end to end would need 28 + 4 = 32 bytes.
int family_data_size(const family_desc& f) { return family_offset(f, family_row_count(f)) + 4; }

namespace {

// Creates the object from the family's table. With reuse_listed, an object already listed under
// the same name is returned as it is, with its present values, and nothing new is made.
reg_obj* build(const family_desc& f, const char* path, bool reuse_listed) {
    if (reuse_listed) {
        // The lookup works on a copy, so path is still whole for the creation below if nothing is
        // found.
        char scratch[OBJ_PATH_LEN + 1];
        snprintf(scratch, sizeof scratch, "%s", path);
        if (reg_obj* o = find_obj(&obj_Q, 0, path_component(scratch, 1))) return o;
    }
    // The index values come from the name; the shadow word, the data area's last, stays 0: the
    // copy last written lives in the publishing layer, and the file never carries an address.
    return create_obj_from_table(family_data_size(f), family_row_count(f), -1, path, f.rows);
}

// Any directory word other than "stsys" leads to the arx directory, so a misspelled word is not
// reported. The directories are read from arx() at each call and must be set before the first
// object is created.
const char* dir_of(const family_desc& f) { return strcmp(f.dir_word, "stsys") == 0 ? arx().stsys_dir : arx().arx_dir; }

// The object of the family whose path is the family's directory, '/', its word and the suffix.
reg_obj* build_fmt(const family_desc& f, bool reuse_listed, const char* suffix, ...) __attribute__((format(printf, 3, 4)));
// The printf attribute on the declaration lets the compiler check the suffix against its
// arguments, which matters as each create function passes a different number of them. Returns
// nullptr when the path does not fit; the pollers in ctlr_poll.cpp report a null object as a
// failed initialization.
reg_obj* build_fmt(const family_desc& f, bool reuse_listed, const char* suffix, ...) {
    char path[OBJ_PATH_LEN + 1];
    va_list ap;
    va_start(ap, suffix);
    int n = format_family_name(path, sizeof path, dir_of(f), f, suffix, ap);
    // Comes before the length test, so that the early return also leaves with the argument list
    // ended.
    va_end(ap);
    // A path that does not fit the record's field would name another object.
    if (n < 0 || n >= OBJ_PATH_LEN) return nullptr;
    return build(f, path, reuse_listed);
}

}  // namespace

// Uses the slot itself and not object_slot, so each board of a redundant pair has its own
// controller object. The suffix must stay the same as the one ctlr_obj passes to find_family_obj,
// or later passes will not find the object.
reg_obj* create_ctlr_obj(int slot) { return build_fmt(FAMILY_CTLR, false, ".%d", slot); }
// The fixed 1 is the instance number, also stored as attribute 1. poll_ctlr_perf searches with the
// same ".%d.1".
reg_obj* create_ctlr_perf_obj(int slot) { return build_fmt(FAMILY_CTLRPF, false, ".%d.1", slot); }
// Named by the board's own slot too, so both boards of a pair can have an object; poll_accel later
// removes the one whose board is the partner.
reg_obj* create_accel_obj(int slot) { return build_fmt(FAMILY_ACCEL, false, ".%d", slot); }
reg_obj* create_logdrv_obj(const ctlr_context& c, int logdrv) {
    // object_slot gives the slot under which the drives are published, which can be the other
    // board's. For object slot 2 and logical drive 1 the name ends in log.2.1.
    return build_fmt(FAMILY_LOG, false, ".%d.%d", object_slot(c.cur_slot), logdrv);
}
reg_obj* create_logdrv_perf_obj(const ctlr_context& c, int logdrv) {
    // Same two numbers as the logical drive object, then the instance, so the two objects of one
    // drive can be paired by name.
    return build_fmt(FAMILY_LOGPF, false, ".%d.%d.1", object_slot(c.cur_slot), logdrv);
}
reg_obj* create_spare_obj(const ctlr_context& c, int drive_id) {
    // Passes true, so creating the same spare again gives back the listed object instead of a
    // second one with the same name.
    return build_fmt(FAMILY_SPARE, true, ".%d.%d", object_slot(c.cur_slot), drive_id);
}
reg_obj* create_phys_obj(const ctlr_context& c, int drive_id) {
    // Always makes a new object, so the caller has to see to it that a drive is created once only.
    // The threshold object below takes the same two numbers, which ties a drive to its limits.
    return build_fmt(FAMILY_PHYS, false, ".%d.%d", object_slot(c.cur_slot), drive_id);
}
reg_obj* create_threshold_obj(const ctlr_context& c, int drive_id) {
    return build_fmt(FAMILY_THRESHOLD, false, ".%d.%d", object_slot(c.cur_slot), drive_id);
}
reg_obj* create_box_obj(const ctlr_context& c, int bus) {
    // Reuses a listed box like the spares do. The path goes to the stsys directory because
    // FAMILY_SS carries that word.
    return build_fmt(FAMILY_SS, true, ".%d.%d", object_slot(c.cur_slot), bus);
}
reg_obj* create_tape_drive_obj(const ctlr_context& c, int bus, int target, int lun) {
    // Tape drives are named by the current slot, not object_slot, followed by bus, target and LUN:
    // slot 2, bus 0, target 5, LUN 0 gives tapedrv.2.0.5.0.
    return build_fmt(FAMILY_TAPEDRV, false, ".%d.%d.%d.%d", c.cur_slot, bus, target, lun);
}
reg_obj* create_tape_counters_obj(const ctlr_context& c, int bus, int target, int lun) {
    // Takes the numbers in the same order as the tape drive object; keep the two alike, since the
    // shared suffix is what links a drive with its counters.
    return build_fmt(FAMILY_TAPECNT, false, ".%d.%d.%d.%d", c.cur_slot, bus, target, lun);
}
